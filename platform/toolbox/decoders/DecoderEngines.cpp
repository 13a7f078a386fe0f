// The packet decoders as toolbox converters: 'adec' components for 'aac ', 'aach', 'aacp' and
// '.mp1', '.mp2', '.mp3', each producing interleaved 32-bit float PCM at the stream's rate.
#include "platform/toolbox/decoders/AacPacketDecoder.h"
#include "platform/toolbox/decoders/AacStreamProbe.h"
#include "platform/toolbox/decoders/MpegPacketDecoder.h"
#include "platform/toolbox/engine/AacConfig.h"
#include "platform/toolbox/engine/Engine.h"
#include "platform/toolbox/engine/Esds.h"
#include "platform/toolbox/engine/Pcm.h"
#include "platform/toolbox/engine/Property.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace toolbox {
namespace {

bool isAac(AudioFormatID id)
{
    return id == kAudioFormatMPEG4AAC || id == kAudioFormatMPEG4AAC_HE || id == kAudioFormatMPEG4AAC_HE_V2;
}
bool isMpeg(AudioFormatID id)
{
    return id == kAudioFormatMPEGLayer1 || id == kAudioFormatMPEGLayer2 || id == kAudioFormatMPEGLayer3;
}

// A configuration from the stream description alone, for callers that set no cookie: AAC-LC at
// the core rate (half the rate of a stream declared as HE-AAC); the decoder finds SBR and PS in
// the stream itself. Empty when the description names no rate or channel count a configuration
// can carry.
std::vector<uint8_t> impliedConfig(const AudioStreamBasicDescription& in)
{
    // For the parametric-stereo format the core is mono whatever the description says: a 48000 Hz
    // stereo stream gets a 24000 Hz, one-channel configuration.
    const bool sbr = in.mFormatID != kAudioFormatMPEG4AAC;
    const unsigned channels = in.mFormatID == kAudioFormatMPEG4AAC_HE_V2 ? 1 : in.mChannelsPerFrame;
    const unsigned channelConfig = aacChannelConfigFor(channels);
    if (channelConfig == 0)
        return {};
    return makeAacConfig(2, sbr ? in.mSampleRate / 2 : in.mSampleRate, channelConfig);
}

// Pulls packets from the converter's input, decodes them whole into m_pending and hands out as
// many frames as the caller has room for. Exactly one of m_aac and m_mpeg exists, chosen in the
// constructor and fixed from then on, so a test of m_aac is enough to tell the two cases apart.
// For streams declared as plain AAC a probe sees the same packets until it knows what they hold;
// it affects the format list, not the PCM.
class PacketDecoderEngine final : public ConverterEngine {
public:
    PacketDecoderEngine(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out)
        : m_in(in), m_out(out)
    {
        // Whatever is not AAC goes to the MPEG decoder; newConverter has already limited the
        // formats, the channel count and the rate.
        if (isAac(in.mFormatID)) {
            // A declared packet length wins. Without one, plain AAC gets 1024 frames and the HE
            // formats 2048, as SBR doubles the core's output.
            const unsigned frameLength = in.mFramesPerPacket ? in.mFramesPerPacket
                                         : in.mFormatID == kAudioFormatMPEG4AAC ? 1024 : 2048;
            const bool core = in.mFormatID == kAudioFormatMPEG4AAC;
            m_aac = std::make_unique<decoders::AacPacketDecoder>(in.mChannelsPerFrame, frameLength, unsigned(in.mSampleRate), core);
        } else {
            m_mpeg = std::make_unique<decoders::MpegPacketDecoder>(in.mChannelsPerFrame, long(in.mSampleRate), in.mFramesPerPacket);
        }
    }

    AudioStreamBasicDescription outputFormat() const override { return m_out; }
    AudioStreamBasicDescription pcmInputFormat() const override { return m_in; }

    OSStatus getPropertyInfo(AudioConverterPropertyID id, UInt32* size, bool* writable) override
    {
        switch (id) {
        case kAudioConverterDecompressionMagicCookie: return putInfo(size, writable, UInt32(m_cookie.size()), true);
        case kAudioConverterPrimeInfo: return putInfo(size, writable, sizeof(AudioConverterPrimeInfo), true);
        case kAudioConverterPropertyFormatList:
            // The size holds for the moment of asking: a plain AAC stream lists one item until its
            // probe settles, and up to three afterwards.
            return putInfo(size, writable, UInt32(formatList().size() * sizeof(AudioFormatListItem)), false);
        case kAudioConverterPropertyDamagedPacketCount:
            if (!m_aac)
                return kAudioConverterErr_PropertyNotSupported;
            return putInfo(size, writable, sizeof(UInt32), false);
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* data) override
    {
        switch (id) {
        case kAudioConverterDecompressionMagicCookie: return putBytes(ioSize, data, m_cookie.data(), m_cookie.size());
        // Output is aligned with the encoder's input frame 0 + priming: nothing further to skip.
        case kAudioConverterPrimeInfo: return putValue(ioSize, data, AudioConverterPrimeInfo{0, 0});
        case kAudioConverterPropertyFormatList: {
            const std::vector<AudioFormatListItem> list = formatList();
            return putBytes(ioSize, data, list.data(), list.size() * sizeof(AudioFormatListItem));
        }
        // Only the AAC decoder tells a damaged packet from a good one.
        case kAudioConverterPropertyDamagedPacketCount:
            if (!m_aac)
                return kAudioConverterErr_PropertyNotSupported;
            return putValue(ioSize, data, UInt32(m_aac->damagedPackets()));
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus setProperty(AudioConverterPropertyID id, UInt32 size, const void* data) override
    {
        switch (id) {
        case kAudioConverterDecompressionMagicCookie: {
            // A null pointer is accepted only together with a size of zero.
            if (!data && size)
                return kAudio_ParamError;
            const auto* bytes = static_cast<const uint8_t*>(data);
            // The decoder has to accept the configuration before the cookie is stored, so a
            // refused cookie leaves the previous one to be read back. For MPEG streams the bytes
            // are merely kept.
            if (m_aac) {
                std::vector<uint8_t> asc;
                if (!extractAudioSpecificConfig(bytes, size, &asc) || !m_aac->configure(asc))
                    return kAudioConverterErr_FormatNotSupported;
                startProbe(asc);
            }
            m_cookie.assign(bytes, bytes + size);
            return kAudio_NoError;
        }
        // The value goes into a local and is then dropped: reading the property back still gives
        // zeros.
        case kAudioConverterPrimeInfo: {
            AudioConverterPrimeInfo info{};
            return takeValue(size, data, &info);
        }
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus fill(ConverterInput& input, UInt32* ioFrames, AudioBufferList* out, AudioStreamPacketDescription*) override
    {
        const UInt32 wanted = *ioFrames;
        *ioFrames = 0;
        if (!out || out->mNumberBuffers < 1)
            return kAudio_ParamError;
        AudioBuffer& buffer = out->mBuffers[0];
        const UInt32 channels = m_out.mChannelsPerFrame;
        // Frames that fit, at four bytes a sample: a stereo buffer of 4096 bytes holds 512 frames,
        // so a request for 1024 is cut to 512.
        const UInt32 room = std::min<UInt32>(wanted, buffer.mDataByteSize / (4 * channels));
        // On entry this field is the buffer's capacity, on return the bytes written. It is cleared
        // once the capacity has been read, so that the early returns below report no data.
        buffer.mDataByteSize = 0;
        if (m_aac && !m_aac->configured()) {
            // Without a configuration that the decoder takes, every packet would decode to
            // silence: the caller hears of it instead.
            const std::vector<uint8_t> asc = impliedConfig(m_in);
            // Done before the first packet is read, so a refusal here consumes no input.
            if (!m_aac->configure(asc))
                return kAudioConverterErr_FormatNotSupported;
            startProbe(asc);
        }
        OSStatus status = kAudio_NoError;
        // Packets are decoded whole, so more may be pending than was asked for. With room for 1500
        // frames and 1024 a packet, two packets give 2048 and the other 548 wait for the next
        // call.
        while (pendingFrames() < room && !m_flushed) {
            const uint8_t* packet = nullptr;
            UInt32 size = 0, variableFrames = 0;
            status = input.readPacket(&packet, &size, &variableFrames);
            // An input error does not discard what is already decoded: those frames are delivered
            // below along with the status. m_flushed stays false, so a later call reads on.
            if (status)
                break;
            // Done only when samples are about to be appended; a call served wholly from m_pending
            // moves nothing.
            compact();
            // No packet without an error means the end of the stream. The decoder is flushed once,
            // and m_flushed keeps later calls from reading input until a reset.
            if (!packet) {
                if (m_aac)
                    m_aac->flush(m_pending);
                else
                    m_mpeg->flush(m_pending);
                m_flushed = true;
                break;
            }
            // The probe decodes the packet in its own session, so the real decoder still gets
            // every packet, including those the probe looked at.
            if (m_probe && m_probe->feed(packet, size))
                finishProbe();
            if (m_aac)
                m_aac->decode(packet, size, m_pending);
            else
                m_mpeg->decode(packet, size, m_pending);
        }
        const UInt32 n = std::min<UInt32>(room, pendingFrames());
        if (n)  // nothing pending may mean no storage at all
            std::memcpy(buffer.mData, m_pending.data() + m_readPos, size_t(n) * channels * sizeof(float));
        // The read position counts samples, not frames, hence the factor of channels.
        m_readPos += size_t(n) * channels;
        *ioFrames = n;
        buffer.mDataByteSize = n * channels * UInt32(sizeof(float));
        return status;
    }

    // Prepares for packets from another position in the same stream. The cookie, the probe and the
    // kind it found are kept, since a seek does not change what the stream is.
    void reset() override
    {
        m_pending.clear();
        m_readPos = 0;
        m_flushed = false;
        if (m_aac)
            m_aac->reset();
        else
            m_mpeg->reset();
    }

private:
    // Only a stream declared as plain AAC can hide SBR from its declaration.
    void startProbe(const std::vector<uint8_t>& asc)
    {
        // A new configuration makes the earlier findings void, so both the old probe and the kind
        // it settled on are dropped.
        m_probe.reset();
        if (m_in.mFormatID == kAudioFormatMPEG4AAC)
            m_probe = std::make_unique<decoders::AacStreamProbe>(asc);
        m_kind = {};
    }
    void finishProbe()
    {
        // kind() returns a reference into the probe, so the answer is copied before the probe is
        // destroyed.
        m_kind = m_probe->kind();
        m_probe.reset();
    }
    std::vector<AudioFormatListItem> formatList() const
    {
        // An MPEG stream has a single reading, its own description.
        if (!m_aac) {
            AudioFormatListItem item{};
            item.mASBD = m_in;
            return {item};
        }
        // Until the probe settles, its kind is the default one and the list is just the declared
        // format. Streams declared as HE-AAC have no probe, so theirs stays that way.
        return decoders::aacReadings(m_in, m_probe ? m_probe->kind() : m_kind);
    }

    // Unread frames, not samples: 4096 unread floats in stereo are 2048 frames. The division
    // relies on newConverter refusing zero channels.
    UInt32 pendingFrames() const { return UInt32((m_pending.size() - m_readPos) / m_out.mChannelsPerFrame); }
    void compact()
    {
        // Moves the unread samples to the front, which keeps m_pending from growing with the
        // length of the stream.
        if (m_readPos > 0) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_readPos));
            m_readPos = 0;
        }
    }

    const AudioStreamBasicDescription m_in;
    const AudioStreamBasicDescription m_out;
    std::unique_ptr<decoders::AacPacketDecoder> m_aac;
    std::unique_ptr<decoders::MpegPacketDecoder> m_mpeg;
    std::unique_ptr<decoders::AacStreamProbe> m_probe;  // until the stream's kind is settled
    decoders::AacStreamKind m_kind;
    std::vector<uint8_t> m_cookie;
    // Interleaved decoded samples; those before m_readPos have been delivered already.
    std::vector<float> m_pending;
    size_t m_readPos = 0;
    bool m_flushed = false;
};

// A codec instance that answers every property call with an unknown-property error. Decoding goes
// through the converter that DecoderComponent makes instead.
class NoCodecProperties final : public CodecInstance {
public:
    OSStatus getPropertyInfo(AudioCodecPropertyID, UInt32*, bool*) override { return kAudioCodecUnknownPropertyError; }
    OSStatus getProperty(AudioCodecPropertyID, UInt32*, void*) override { return kAudioCodecUnknownPropertyError; }
    OSStatus setProperty(AudioCodecPropertyID, UInt32, const void*) override { return kAudioCodecUnknownPropertyError; }
};

// Describes one input format as a decoder component and makes converters for it. The format given
// at construction decides the subtype, the name, the channel limit and which streams newConverter
// takes.
class DecoderComponent final : public ComponentEngine {
public:
    explicit DecoderComponent(AudioFormatID format) : m_format(format) {}

    AudioComponentDescription description() const override
    {
        return {fourcc("adec"), m_format, kAudioComponentManufacturer_Apple, 0, 0};
    }
    const char* name() const override
    {
        switch (m_format) {
        case kAudioFormatMPEG4AAC: return "MPEG4 AAC Decoder";
        case kAudioFormatMPEG4AAC_HE: return "MPEG4 High Efficiency AAC Decoder";
        case kAudioFormatMPEG4AAC_HE_V2: return "MPEG4 High Efficiency AAC Version 2 Decoder";
        case kAudioFormatMPEGLayer1: return "MPEG Layer 1 Decoder";
        case kAudioFormatMPEGLayer2: return "MPEG Layer 2 Decoder";
        // Layer 3 is what remains of the six formats registered below; a format added there needs
        // its own case here.
        default: return "MPEG Layer 3 Decoder";
        }
    }
    UInt32 version() const override { return 0x00010000; }
    std::unique_ptr<CodecInstance> newInstance() const override { return std::make_unique<NoCodecProperties>(); }

    OSStatus newConverter(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out,
                          std::unique_ptr<ConverterEngine>* engine) const override
    {
        if (in.mFormatID != m_format || out.mFormatID != kAudioFormatLinearPCM)
            return kAudioConverterErr_FormatNotSupported;
        const UInt32 maxChannels = isMpeg(m_format) ? 2 : 8;
        // The engine neither mixes channels nor resamples, so both sides must agree. An output
        // rate of 0 leaves the rate open and passes.
        if (in.mChannelsPerFrame < 1 || in.mChannelsPerFrame > maxChannels || in.mSampleRate <= 0 ||
            out.mChannelsPerFrame != in.mChannelsPerFrame || (out.mSampleRate != 0 && out.mSampleRate != in.mSampleRate))
            return kAudioConverterErr_FormatNotSupported;
        // The engine is given this full description rather than the caller's, so an output rate
        // left at 0 is reported as the input's rate, for example 44100.
        const AudioStreamBasicDescription produced = pcmFloat32(in.mSampleRate, in.mChannelsPerFrame);
        // Only the flags and the sample size are compared with it; the other size fields of the
        // caller's description are not looked at.
        if (out.mFormatFlags != produced.mFormatFlags || out.mBitsPerChannel != 32)
            return kAudioConverterErr_FormatNotSupported;
        auto e = std::make_unique<PacketDecoderEngine>(in, produced);
        *engine = std::move(e);
        return kAudio_NoError;
    }

private:
    AudioFormatID m_format;
};

} // namespace

// Adds one component per format, since each accepts only the input format it was made for.
void registerDecoderEngines(Registry& registry)
{
    for (AudioFormatID f : {kAudioFormatMPEG4AAC, kAudioFormatMPEG4AAC_HE, kAudioFormatMPEG4AAC_HE_V2,
                            kAudioFormatMPEGLayer1, kAudioFormatMPEGLayer2, kAudioFormatMPEGLayer3})
        registry.addComponent(std::make_shared<DecoderComponent>(f));
}

} // namespace toolbox

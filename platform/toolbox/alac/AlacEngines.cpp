// The lossless encoder and decoder as toolbox converters: 'aenc'/'alac' (integer PCM in) and
// 'adec'/'alac' (left-justified 32-bit integer PCM out).
#include "platform/toolbox/alac/AlacConfig.h"
#include "platform/toolbox/alac/AlacDecoder.h"
#include "platform/toolbox/alac/AlacEncoder.h"
#include "platform/toolbox/engine/Engine.h"
#include "platform/toolbox/engine/Pcm.h"
#include "platform/toolbox/engine/Property.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace toolbox {
namespace {

// The layouts the codec offers, one per channel count, channels in element order.
constexpr AudioChannelLayoutTag kAlacLayouts[] = {0x00640001, 0x00650002, 0x00720003, 0x00740004,
                                                  0x00780005, 0x007C0006, 0x008E0007, 0x007F0008};

// Zero means the flags name no known depth. The callers differ on that: newEncoder refuses it
// unless the flags are zero, while the decoder engine starts from 16 bits.
unsigned depthFromFlags(UInt32 flags)
{
    switch (flags) {
    case kAppleLosslessFormatFlag_16BitSourceData: return 16;
    case kAppleLosslessFormatFlag_20BitSourceData: return 20;
    case kAppleLosslessFormatFlag_24BitSourceData: return 24;
    case kAppleLosslessFormatFlag_32BitSourceData: return 32;
    default: return 0;
    }
}
// Inverse of depthFromFlags for the four depths; another depth gives 0, the value that names none.
UInt32 flagsFromDepth(unsigned depth)
{
    return depth == 16 ? 1 : depth == 20 ? 2 : depth == 24 ? 3 : depth == 32 ? 4 : 0;
}

// A layout property for the codec: the tag must be the codec's own for the channel count.
OSStatus takeAlacLayout(UInt32 size, const void* data, UInt32 channels, AudioChannelLayoutTag* tag)
{
    AudioChannelLayout header{};
    if (OSStatus status = takeChannelLayout(size, data, &header))
        return status;
    // The range test has to come first, as it guards the table index. Three channels, for example,
    // accept the tag 0x00720003 alone. *tag keeps its old value on refusal.
    if (channels < 1 || channels > 8 || header.mChannelLayoutTag != kAlacLayouts[channels - 1])
        return kAudio_ParamError;
    *tag = header.mChannelLayoutTag;
    return kAudio_NoError;
}

// Collects PCM into blocks of 4096 frames and encodes each block as a packet. m_block, m_ended and
// the running totals carry over from one fill() to the next.
class AlacEncoderEngine final : public ConverterEngine {
public:
    // The channel count must already be 1..8, which newEncoder checks, because it indexes the
    // layout table here.
    AlacEncoderEngine(const AudioStreamBasicDescription& in, unsigned depth)
        : m_in(in), m_channels(in.mChannelsPerFrame),
          m_encoder(m_channels, depth, UInt32(in.mSampleRate)), m_layout(kAlacLayouts[m_channels - 1])
    {
        // Bytes per packet and per frame stay 0 because compressed packets vary in size; the
        // source depth travels in the format flags instead of the bits-per-channel field.
        m_out = AudioStreamBasicDescription{in.mSampleRate, kAudioFormatAppleLossless, flagsFromDepth(depth), 0,
                                            alac::kFramesPerPacket, 0, m_channels, 0, 0};
        m_block.resize(size_t(alac::kFramesPerPacket) * m_channels);
    }

    AudioStreamBasicDescription outputFormat() const override { return m_out; }
    // Asks for 32-bit samples whatever the source depth, since the encoder takes its bits from the
    // top of 32-bit containers.
    AudioStreamBasicDescription pcmInputFormat() const override { return pcmInt32(m_in.mSampleRate, m_channels, 32); }

    OSStatus getPropertyInfo(AudioConverterPropertyID id, UInt32* size, bool* writable) override
    {
        switch (id) {
        // The size comes from building the cookie: 24 bytes for one or two channels, 48 with the
        // layout box for more.
        case kAudioConverterCompressionMagicCookie: return putInfo(size, writable, UInt32(cookie().size()), false);
        case kAudioConverterInputChannelLayout:
        case kAudioConverterOutputChannelLayout: return putInfo(size, writable, channelLayoutSize(0), true);
        case kAudioConverterPropertyMaximumOutputPacketSize:
        case kAudioConverterCodecQuality:
        // These three share a size, but the quality alone can be set; the other two are results of
        // the encoder.
        case kAudioConverterEncodeBitRate: return putInfo(size, writable, sizeof(UInt32), id == kAudioConverterCodecQuality);
        case kAudioConverterPrimeInfo: return putInfo(size, writable, sizeof(AudioConverterPrimeInfo), true);
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* data) override
    {
        switch (id) {
        case kAudioConverterCompressionMagicCookie: {
            const std::vector<uint8_t> c = cookie();
            return putBytes(ioSize, data, c.data(), c.size());
        }
        case kAudioConverterInputChannelLayout:
        // Input and output report the same layout, as the codec does not reorder channels.
        case kAudioConverterOutputChannelLayout: return putChannelLayoutTag(ioSize, data, m_layout);
        case kAudioConverterPropertyMaximumOutputPacketSize: return putValue(ioSize, data, m_encoder.maxPacketBytes());
        case kAudioConverterCodecQuality: return putValue(ioSize, data, m_codecQuality);
        case kAudioConverterEncodeBitRate: return putValue(ioSize, data, averageBitRate());
        case kAudioConverterPrimeInfo: return putValue(ioSize, data, AudioConverterPrimeInfo{0, 0});
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus setProperty(AudioConverterPropertyID id, UInt32 size, const void* data) override
    {
        switch (id) {
        case kAudioConverterInputChannelLayout:
        // The accepted tag is the one the constructor chose for this channel count, so setting it
        // confirms the layout and cannot change it.
        case kAudioConverterOutputChannelLayout: return takeAlacLayout(size, data, m_channels, &m_layout);
        case kAudioConverterCodecQuality: {
            UInt32 v = 0;
            if (OSStatus status = takeValue(size, data, &v))
                return status;
            // Larger values are clamped, so a later read may return less than was set.
            m_codecQuality = std::min<UInt32>(v, kAudioConverterQuality_Max);
            return kAudio_NoError;
        }
        case kAudioConverterPrimeInfo: {
            AudioConverterPrimeInfo info{};
            return takeValue(size, data, &info);  // the codec has no priming; accepted and ignored
        }
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    // On entry *ioPackets and the buffer's byte size give the room; on return they give what was
    // written. Both are zeroed early so that the early returns report no output.
    OSStatus fill(ConverterInput& input, UInt32* ioPackets, AudioBufferList* out,
                  AudioStreamPacketDescription* descs) override
    {
        const UInt32 wanted = *ioPackets;
        *ioPackets = 0;
        if (!out || out->mNumberBuffers < 1)
            return kAudio_ParamError;
        AudioBuffer& buffer = out->mBuffers[0];
        const UInt32 capacity = buffer.mDataByteSize;
        buffer.mDataByteSize = 0;
        UInt32 offset = 0;
        UInt32 produced = 0;
        while (produced < wanted && !m_ended) {
            // A packet's size is known after encoding it, so room for the largest possible one is
            // required beforehand. For 16-bit stereo that is 16440 bytes. Too little room is an
            // error if no packet was made yet; otherwise the call ends short and the caller can
            // come back with a fresh buffer.
            if (capacity - offset < m_encoder.maxPacketBytes()) {
                if (produced == 0)
                    return kAudioConverterErr_InvalidOutputSize;
                break;
            }
            UInt32 frames = 0;
            // One read may deliver less than asked, so reading goes on until the block is full. A
            // short packet therefore arises at the end of the input, not from small reads.
            while (frames < alac::kFramesPerPacket) {
                UInt32 got = 0;
                OSStatus status = input.readPcm(&m_block[size_t(frames) * m_channels], alac::kFramesPerPacket - frames, &got);
                // Packets finished before the error are still reported, together with the status.
                if (status) {
                    *ioPackets = produced;
                    buffer.mDataByteSize = offset;
                    return status;
                }
                // No frames without an error means the end of the input. The flag keeps later
                // calls from reading again until reset().
                if (got == 0) {
                    m_ended = true;
                    break;
                }
                frames += got;
            }
            // The input ended exactly on a packet boundary, so there is no last packet to write.
            if (frames == 0)
                break;
            const size_t bytes = m_encoder.encodePacket(m_block.data(), frames, static_cast<uint8_t*>(buffer.mData) + offset);
            // Offsets count from the start of the buffer. The frame count is stored too, which
            // tells a reader how long a short last packet is.
            if (descs)
                descs[produced] = AudioStreamPacketDescription{SInt64(offset), frames, UInt32(bytes)};
            offset += UInt32(bytes);
            // These totals feed averageBitRate().
            m_bytes += bytes;
            m_frames += frames;
            ++produced;
        }
        *ioPackets = produced;
        buffer.mDataByteSize = offset;
        return kAudio_NoError;
    }

    // Lets fill() read again after the end of the input was seen.
    void reset() override { m_ended = false; }

private:
    std::vector<uint8_t> cookie() const
    {
        // One and two channels need no layout box, so the tag is passed as 0 and writeCookie
        // leaves the box out.
        return alac::writeCookie(m_encoder.config(), m_channels > 2 ? m_layout : 0);
    }
    UInt32 averageBitRate() const
    {
        // Before the first packet there is nothing to average, and the division below would be by
        // zero.
        if (m_frames == 0)
            return 0;
        // Bits divided by seconds: 4096 frames in 8192 bytes at 44100 Hz give 65536 * 44100 / 4096
        // = 705600 bits per second.
        return UInt32(double(m_bytes) * 8 * m_in.mSampleRate / double(m_frames));
    }

    const AudioStreamBasicDescription m_in;
    AudioStreamBasicDescription m_out;
    // Must stay declared before m_encoder and m_layout, whose initialisers read it; members are
    // initialised in order of declaration.
    const UInt32 m_channels;
    alac::Encoder m_encoder;
    AudioChannelLayoutTag m_layout;
    UInt32 m_codecQuality = kAudioConverterQuality_High;
    std::vector<int32_t> m_block;
    bool m_ended = false;
    uint64_t m_bytes = 0;
    uint64_t m_frames = 0;
};

// Decodes whole packets into m_pcm and hands the frames out in whatever portions the caller asks
// for. The stream description configures it at first, and a cookie set later replaces that
// configuration.
class AlacDecoderEngine final : public ConverterEngine {
public:
    AlacDecoderEngine(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out)
        : m_in(in), m_out(out)
    {
        // Until a cookie arrives, the stream description stands in for it.
        alac::Config config;
        // Flags without a known depth fall back to 16 bits, the smallest depth the codec has, so
        // the guess fits the output widths newDecoder accepts.
        config.bitDepth = uint8_t(depthFromFlags(in.mFormatFlags) ? depthFromFlags(in.mFormatFlags) : 16);
        config.numChannels = uint8_t(in.mChannelsPerFrame);
        config.sampleRate = UInt32(in.mSampleRate);
        // A zero here means unspecified and keeps the default of 4096 frames.
        if (in.mFramesPerPacket)
            config.frameLength = in.mFramesPerPacket;
        // A constructor cannot return a status, so the result is kept for newDecoder to ask
        // through ready().
        m_ready = configure(config);
    }

    // False when the stream description gives a frame length or layout the decoder cannot take.
    bool ready() const { return m_ready; }

    AudioStreamBasicDescription outputFormat() const override { return m_out; }
    AudioStreamBasicDescription pcmInputFormat() const override { return m_in; }

    OSStatus getPropertyInfo(AudioConverterPropertyID id, UInt32* size, bool* writable) override
    {
        switch (id) {
        // The size is 0 until a cookie has been accepted.
        case kAudioConverterDecompressionMagicCookie: return putInfo(size, writable, UInt32(m_cookie.size()), true);
        case kAudioConverterPrimeInfo: return putInfo(size, writable, sizeof(AudioConverterPrimeInfo), true);
        case kAudioConverterPropertyDamagedPacketCount: return putInfo(size, writable, sizeof(UInt32), false);
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* data) override
    {
        switch (id) {
        // Returns the cookie as it was set, wrappers included, not a rebuilt one.
        case kAudioConverterDecompressionMagicCookie: return putBytes(ioSize, data, m_cookie.data(), m_cookie.size());
        case kAudioConverterPrimeInfo: return putValue(ioSize, data, AudioConverterPrimeInfo{0, 0});
        case kAudioConverterPropertyDamagedPacketCount: return putValue(ioSize, data, m_damagedPackets);
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus setProperty(AudioConverterPropertyID id, UInt32 size, const void* data) override
    {
        switch (id) {
        case kAudioConverterDecompressionMagicCookie: {
            // Null with a size is a bad argument. Null with size 0 goes on to parseCookie, which
            // refuses it as an unsupported format.
            if (!data && size)
                return kAudio_ParamError;
            alac::Config config;
            if (!alac::parseCookie(static_cast<const uint8_t*>(data), size, &config))
                return kAudioConverterErr_FormatNotSupported;
            // The stream must fit the output: no more channels, no silent loss of bits.
            if (config.numChannels != m_out.mChannelsPerFrame || config.bitDepth > m_out.mBitsPerChannel)
                return kAudioConverterErr_FormatNotSupported;
            // Comes after the checks, because it replaces the decoder's state and drops decoded
            // frames still waiting. A cookie refused earlier leaves the running stream as it was.
            if (!configure(config))
                return kAudioConverterErr_FormatNotSupported;
            // Stored last, so reading the property back gives the cookie the decoder is really
            // using.
            m_cookie.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            return kAudio_NoError;
        }
        case kAudioConverterPrimeInfo: {
            AudioConverterPrimeInfo info{};
            return takeValue(size, data, &info);  // the codec has no decoder delay
        }
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    // Alternates between two steps: copy frames left from the last packet, and decode another
    // packet once none are left. It stops when the room is used up or the input ends.
    OSStatus fill(ConverterInput& input, UInt32* ioFrames, AudioBufferList* out, AudioStreamPacketDescription*) override
    {
        const UInt32 wanted = *ioFrames;
        *ioFrames = 0;
        if (!out || out->mNumberBuffers < 1)
            return kAudio_ParamError;
        AudioBuffer& buffer = out->mBuffers[0];
        const UInt32 channels = m_out.mChannelsPerFrame;
        // A frame takes 4 bytes per channel, so 8192 bytes hold 1024 stereo frames. The smaller of
        // the request and the buffer wins.
        const UInt32 room = std::min<UInt32>(wanted, buffer.mDataByteSize / (4 * channels));
        buffer.mDataByteSize = 0;
        auto* dst = static_cast<int32_t*>(buffer.mData);
        UInt32 done = 0;
        while (done < room) {
            // Packets and requests seldom match in length. With room for 1024 frames, a packet of
            // 4096 is decoded once and spread over four calls by moving m_pendingPos.
            if (m_pendingPos < m_pendingFrames) {
                const UInt32 n = std::min(room - done, m_pendingFrames - m_pendingPos);
                std::memcpy(dst + size_t(done) * channels, &m_pcm[size_t(m_pendingPos) * channels], size_t(n) * channels * 4);
                m_pendingPos += n;
                done += n;
                continue;
            }
            const uint8_t* packet = nullptr;
            UInt32 size = 0, variableFrames = 0;
            // Frames copied before the error still count and are reported with the status.
            if (OSStatus status = input.readPacket(&packet, &size, &variableFrames)) {
                *ioFrames = done;
                buffer.mDataByteSize = done * 4 * channels;
                return status;
            }
            // No packet and no error marks the end of the input; the call returns the frames it
            // has.
            if (!packet)
                break;
            // The new packet overwrites m_pcm from its start, so the read position has to go back
            // with it.
            m_pendingPos = 0;
            if (!m_decoder.decodePacket(packet, size, m_pcm.data(), &m_pendingFrames)) {
                // A damaged packet becomes silence of its length, keeping later packets in time.
                m_pendingFrames = variableFrames ? std::min(variableFrames, m_decoder.config().frameLength)
                                                 : m_decoder.config().frameLength;
                // The decoder may have written part of the packet before failing, so its samples
                // are cleared. The length was capped at frameLength, which keeps the fill inside
                // m_pcm.
                std::fill_n(m_pcm.begin(), size_t(m_pendingFrames) * channels, 0);
                ++m_damagedPackets;
            }
        }
        *ioFrames = done;
        buffer.mDataByteSize = done * 4 * channels;
        return kAudio_NoError;
    }

    // Forgets frames decoded but not yet delivered, so the next fill() starts with a new packet.
    // The damaged packet count is kept.
    void reset() override
    {
        m_pendingPos = 0;
        m_pendingFrames = 0;
    }

private:
    bool configure(const alac::Config& config)
    {
        if (!m_decoder.configure(config))
            return false;
        // Sized for the longest packet of this configuration, as decodePacket requires. Old frames
        // have another size or layout, hence the reset that follows.
        m_pcm.assign(size_t(config.frameLength) * config.numChannels, 0);
        reset();
        return true;
    }

    const AudioStreamBasicDescription m_in;
    const AudioStreamBasicDescription m_out;
    alac::Decoder m_decoder;
    std::vector<uint8_t> m_cookie;
    std::vector<int32_t> m_pcm;
    // Frames from m_pendingPos up to m_pendingFrames in m_pcm are decoded but not delivered; equal
    // values mean another packet is needed.
    UInt32 m_pendingPos = 0;
    UInt32 m_pendingFrames = 0;
    UInt32 m_damagedPackets = 0;
    bool m_ready = false;
};

// Answers questions about what the codec supports, without converting audio. The decoder side has
// no such properties and reports every id as unknown.
class AlacCodecInstance final : public CodecInstance {
public:
    explicit AlacCodecInstance(bool encoder) : m_encoder(encoder) {}
    OSStatus getPropertyInfo(AudioCodecPropertyID id, UInt32* size, bool* writable) override
    {
        if (!m_encoder)
            return kAudioCodecUnknownPropertyError;
        switch (id) {
        case kAudioCodecPropertyAvailableOutputSampleRates: return putInfo(size, writable, sizeof(AudioValueRange), false);
        case kAudioCodecPropertyAvailableOutputChannelLayoutTags: return putInfo(size, writable, sizeof kAlacLayouts, false);
        default: return kAudioCodecUnknownPropertyError;
        }
    }
    OSStatus getProperty(AudioCodecPropertyID id, UInt32* ioSize, void* data) override
    {
        if (!m_encoder)
            return kAudioCodecUnknownPropertyError;
        switch (id) {
        case kAudioCodecPropertyAvailableOutputSampleRates:
            // One range from 1 to 384000 stands for a continuous span of rates, not a list of
            // single ones.
            return putArray(ioSize, data, std::vector<AudioValueRange>{{1, 384000}});
        case kAudioCodecPropertyAvailableOutputChannelLayoutTags:
            return putArray(ioSize, data, std::vector<AudioChannelLayoutTag>(std::begin(kAlacLayouts), std::end(kAlacLayouts)));
        default: return kAudioCodecUnknownPropertyError;
        }
    }
    OSStatus setProperty(AudioCodecPropertyID id, UInt32, const void*) override
    {
        // Uses the lookup to tell two refusals apart: a property that exists but is read-only, and
        // one that is unknown.
        return getPropertyInfo(id, nullptr, nullptr) == kAudio_NoError ? kAudioCodecIllegalOperationError
                                                                       : kAudioCodecUnknownPropertyError;
    }

private:
    bool m_encoder;
};

// One class describes both directions; the flag picks the component type, the name and the kind of
// converter.
class AlacComponent final : public ComponentEngine {
public:
    explicit AlacComponent(bool encoder) : m_encoder(encoder) {}

    AudioComponentDescription description() const override
    {
        return {m_encoder ? fourcc("aenc") : fourcc("adec"), kAudioFormatAppleLossless,
                kAudioComponentManufacturer_Apple, 0, 0};
    }
    const char* name() const override { return m_encoder ? "Lossless Encoder" : "Lossless Decoder"; }
    UInt32 version() const override { return 0x00010000; }
    std::unique_ptr<CodecInstance> newInstance() const override { return std::make_unique<AlacCodecInstance>(m_encoder); }

    OSStatus newConverter(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out,
                          std::unique_ptr<ConverterEngine>* engine) const override
    {
        return m_encoder ? newEncoder(in, out, engine) : newDecoder(in, out, engine);
    }

private:
    static OSStatus newEncoder(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out,
                               std::unique_ptr<ConverterEngine>* engine)
    {
        PcmLayout layout;
        // The order matters: describePcm fills layout, and isFloat is read after it has succeeded.
        // Float input is refused because the codec works on integers.
        if (out.mFormatID != kAudioFormatAppleLossless || !describePcm(in, &layout) || layout.isFloat)
            return kAudioConverterErr_FormatNotSupported;
        // Channels are neither added nor dropped. The 1..8 limit also protects the layout table
        // index in the engine's constructor.
        if (in.mChannelsPerFrame < 1 || in.mChannelsPerFrame > 8 || out.mChannelsPerFrame != in.mChannelsPerFrame)
            return kAudioConverterErr_FormatNotSupported;
        // A rate of 0 leaves the choice to the input; another rate would need resampling, which
        // this converter does not do.
        if (out.mSampleRate != 0 && out.mSampleRate != in.mSampleRate)
            return kAudioConverterErr_FormatNotSupported;
        // The encoder works in packets of 4096 frames, so the caller may leave the length open or
        // name exactly that.
        if (out.mFramesPerPacket != 0 && out.mFramesPerPacket != alac::kFramesPerPacket)
            return kAudioConverterErr_FormatNotSupported;
        unsigned depth = depthFromFlags(out.mFormatFlags);
        // Zero flags take the depth from the input, so 24 valid bits give a 24-bit stream. Nonzero
        // flags that name no depth leave 0, which the next check refuses, as it does 8-bit input.
        if (out.mFormatFlags == 0)
            depth = layout.validBits;  // no depth asked: the input's own
        if (depth != 16 && depth != 20 && depth != 24 && depth != 32)
            return kAudioConverterErr_FormatNotSupported;
        *engine = std::make_unique<AlacEncoderEngine>(in, depth);
        return kAudio_NoError;
    }

    static OSStatus newDecoder(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out,
                               std::unique_ptr<ConverterEngine>* engine)
    {
        // The codec has to be on the input side here, the reverse of newEncoder.
        if (in.mFormatID != kAudioFormatAppleLossless || out.mFormatID != kAudioFormatLinearPCM)
            return kAudioConverterErr_FormatNotSupported;
        if (in.mChannelsPerFrame < 1 || in.mChannelsPerFrame > 8 || out.mChannelsPerFrame != in.mChannelsPerFrame)
            return kAudioConverterErr_FormatNotSupported;
        if (out.mSampleRate != 0 && out.mSampleRate != in.mSampleRate)
            return kAudioConverterErr_FormatNotSupported;
        // The decoder writes left-justified signed 32-bit samples; the output names the valid bits.
        const AudioStreamBasicDescription produced =
            pcmInt32(in.mSampleRate, in.mChannelsPerFrame, out.mBitsPerChannel ? out.mBitsPerChannel : 32);
        // The engine writes one fixed form: interleaved, signed, little-endian integers in 32-bit
        // containers. Other forms are refused here instead of being converted. A frame size of 0
        // is taken as unspecified.
        if ((out.mFormatFlags & kAudioFormatFlagIsFloat) || !(out.mFormatFlags & kAudioFormatFlagIsSignedInteger) ||
            (out.mFormatFlags & (kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsNonInterleaved)) ||
            (out.mBitsPerChannel != 16 && out.mBitsPerChannel != 20 && out.mBitsPerChannel != 24 &&
             out.mBitsPerChannel != 32) ||
            (out.mBytesPerFrame != 0 && out.mBytesPerFrame != produced.mBytesPerFrame))
            return kAudioConverterErr_FormatNotSupported;
        // Unknown flags give depth 0 and pass this test, leaving the decision to the cookie, whose
        // depth is compared with the output again when it is set.
        const unsigned depth = depthFromFlags(in.mFormatFlags);
        if (depth > out.mBitsPerChannel)
            return kAudioConverterErr_FormatNotSupported;  // would lose bits silently
        // Built with the completed description, not the caller's, so outputFormat() reports the
        // fields the caller left at 0.
        auto decoder = std::make_unique<AlacDecoderEngine>(in, produced);
        // Catches a frame length above 65536 in the stream description. *engine is assigned after
        // this, so a failure leaves it untouched.
        if (!decoder->ready())
            return kAudioConverterErr_FormatNotSupported;
        *engine = std::move(decoder);
        return kAudio_NoError;
    }

    bool m_encoder;
};

} // namespace

// Adds the encoder and the decoder as separate components, since they differ in the type by which
// they are described.
void registerAlacEngines(Registry& registry)
{
    registry.addComponent(std::make_shared<AlacComponent>(true));
    registry.addComponent(std::make_shared<AlacComponent>(false));
}

} // namespace toolbox

// AAC-LC and HE-AAC encoders over the fdk-aac library: raw access units, an ES-descriptor magic
// cookie, and a stream delay padded to exactly 2112 priming frames (core units).
#include "platform/toolbox/Registry.h"
#include "platform/toolbox/aac/AacTables.h"
#include "platform/toolbox/engine/Esds.h"
#include "platform/toolbox/engine/Pcm.h"
#include "platform/toolbox/engine/Property.h"

#include <fdk-aac/aacenc_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace toolbox {

namespace {

using aac::Layout;
using aac::Profile;

// Version 1.0, reported by the encoder components of both profiles.
constexpr UInt32 kComponentVersion = 0x00010000;

// Writes bits most significant first.
class BitWriter {
public:
    // Takes the low bits of value, so higher ones are ignored. A new zero byte is appended when
    // the previous one is full, and only ones are then set: put(5, 3) on an empty writer gives
    // 0xA0.
    void put(UInt32 value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bit == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= UInt8(0x80 >> m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }
    // Leaves the rest of the last byte zero: with m_bit at 0 the next put starts a new byte. On a
    // byte boundary this changes nothing.
    void align() { m_bit = 0; }
    std::vector<UInt8>& bytes() { return m_bytes; }

private:
    std::vector<UInt8> m_bytes;
    int m_bit = 0;
};

// The encoder library signals the 6.1 layout with channel configuration 11, which few decoders
// and no 3-bit ADTS field can carry; describe the same elements with a program config element
// instead (front SCE 0, CPE 0; back CPE 1, SCE 1; LFE 0), keeping any extension that follows.
std::vector<UInt8> withProgramConfigFor61(const std::vector<UInt8>& asc)
{
    // The fields read below take up two bytes; anything shorter is handed back as it is.
    if (asc.size() < 2)
        return asc;
    // The two bytes hold 5 bits of object type, 4 of rate index, 4 of channel configuration and 3
    // of further flags. 0x11 0xD8 gives aot 2, sfi 3 and ga 0; the configuration in between, 11,
    // is dropped.
    const UInt32 aot = asc[0] >> 3;
    const UInt32 sfi = ((asc[0] & 7) << 1) | (asc[1] >> 7);
    const UInt32 ga = asc[1] & 7;
    BitWriter w;
    w.put(aot, 5);
    w.put(sfi, 4);
    // Channel configuration 0 announces that a program config element follows the three ga bits.
    w.put(0, 4);
    w.put(ga, 3);
    w.put(0, 4);    // element_instance_tag
    w.put(1, 2);    // object_type: LC
    w.put(sfi, 4);
    w.put(2, 4);    // front elements
    w.put(0, 4);    // side elements
    w.put(2, 4);    // back elements
    w.put(1, 2);    // LFE elements
    w.put(0, 3);    // associated data elements
    w.put(0, 4);    // coupling elements
    w.put(0, 3);    // mono, stereo and matrix mixdown absent
    // The entries have to agree in number and order with the counts above: two front, two back,
    // one LFE. The first bit tells a pair (1) from a single channel (0), and four bits of tag
    // follow; an LFE entry has just the tag.
    w.put(0, 1), w.put(0, 4);  // front SCE 0
    w.put(1, 1), w.put(0, 4);  // front CPE 0
    w.put(1, 1), w.put(1, 4);  // back CPE 1
    w.put(0, 1), w.put(1, 4);  // back SCE 1
    w.put(0, 4);               // LFE 0
    // 74 bits are written by now, so six zero bits complete the tenth byte and the comment length
    // becomes the eleventh.
    w.align();
    w.put(0, 8);  // comment_field_bytes
    std::vector<UInt8> out = std::move(w.bytes());
    // The new header replaces the first two bytes; what came after them is kept unchanged.
    out.insert(out.end(), asc.begin() + 2, asc.end());
    return out;
}

// Turns 16-bit PCM into AAC packets. Settings may change until the first fill gets going; open()
// then sets the library up from them, encodeNext() makes one packet at a time, and fill() copies
// packets out. reset() drops the stream but keeps the settings. The layouts are borrowed pointers
// into the tables of aac, so this class does not free them.
class AacEncoder final : public ConverterEngine {
public:
    AacEncoder(Profile profile, const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out,
               const Layout& layout)
        : m_profile(profile), m_in(in), m_out(out), m_inputLayout(&layout), m_outputLayout(&layout)
    {
        // Fixed by the profile, whatever the caller left open. open() refuses to run if the
        // library's frame length differs.
        m_out.mFramesPerPacket = profile == Profile::lowComplexity ? 1024 : 2048;
        m_out.mChannelsPerFrame = in.mChannelsPerFrame;
    }

    ~AacEncoder() override { close(); }

    AudioStreamBasicDescription outputFormat() const override
    {
        AudioStreamBasicDescription d = m_out;
        // If the caller gave no rate, this is the one chosen automatically, and it can change with
        // the bit rate, the mode or the output layout.
        d.mSampleRate = outputRate();
        return d;
    }

    AudioStreamBasicDescription pcmInputFormat() const override
    {
        // Interleaved 16-bit samples, which readPcm can put straight into m_block.
        return pcmInt16(m_in.mSampleRate, m_in.mChannelsPerFrame);
    }

    OSStatus getPropertyInfo(AudioConverterPropertyID id, UInt32* size, bool* writable) override
    {
        switch (id) {
        case kAudioConverterCompressionMagicCookie: {
            // The size depends on the configuration bytes that the library produces, so even
            // asking for it sets the encoder up.
            OSStatus status = open();
            return status ? status : putInfo(size, writable, UInt32(cookie().size()), false);
        }
        case kAudioConverterInputChannelLayout:
        case kAudioConverterOutputChannelLayout:
            // Writable until encoding starts, in step with the m_started checks in setProperty.
            return putInfo(size, writable, channelLayoutSize(0), !m_started);
        case kAudioConverterApplicableEncodeBitRates:
            return putInfo(size, writable, UInt32(bitRateRanges().size() * sizeof(AudioValueRange)), false);
        case kAudioConverterApplicableEncodeSampleRates:
        case kAudioCodecPropertyAvailableOutputSampleRates:
            return putInfo(size, writable, UInt32(aac::sampleRates(m_profile).size() * sizeof(AudioValueRange)), false);
        case kAudioConverterAvailableEncodeChannelLayoutTags:
        case kAudioCodecPropertyAvailableOutputChannelLayoutTags:
            return putInfo(size, writable, UInt32(aac::layouts().size() * sizeof(AudioChannelLayoutTag)), false);
        case kAudioConverterEncodeBitRate:
        case kAudioCodecPropertyBitRateControlMode:
        case kAudioConverterCodecQuality:
        case kAudioCodecPropertySoundQualityForVBR:
            return putInfo(size, writable, sizeof(UInt32), !m_started);
        case kAudioConverterPropertyMaximumOutputPacketSize:
            return putInfo(size, writable, sizeof(UInt32), false);
        case kAudioConverterPrimeInfo:
            return putInfo(size, writable, sizeof(AudioConverterPrimeInfo), false);
        default:
            return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* data) override
    {
        switch (id) {
        case kAudioConverterCompressionMagicCookie: {
            // cookie() uses m_asc, which open() fills in. This does not start the stream, so
            // settings can still be changed afterwards, and the cookie has to be read again then.
            OSStatus status = open();
            if (status)
                return status;
            std::vector<UInt8> c = cookie();
            return putBytes(ioSize, data, c.data(), c.size());
        }
        case kAudioConverterInputChannelLayout:
            return putChannelLayoutTag(ioSize, data, m_inputLayout->tag);
        case kAudioConverterOutputChannelLayout:
            return putChannelLayoutTag(ioSize, data, m_outputLayout->tag);
        case kAudioConverterApplicableEncodeBitRates:
            return putArray(ioSize, data, bitRateRanges());
        case kAudioConverterApplicableEncodeSampleRates:
        case kAudioCodecPropertyAvailableOutputSampleRates: {
            std::vector<AudioValueRange> ranges;
            // The rates are single values, so each becomes a range whose minimum and maximum are
            // equal.
            for (UInt32 r : aac::sampleRates(m_profile))
                ranges.push_back({Float64(r), Float64(r)});
            return putArray(ioSize, data, ranges);
        }
        case kAudioConverterAvailableEncodeChannelLayoutTags:
        case kAudioCodecPropertyAvailableOutputChannelLayoutTags: {
            std::vector<AudioChannelLayoutTag> tags;
            for (const Layout& l : aac::layouts())
                tags.push_back(l.tag);
            return putArray(ioSize, data, tags);
        }
        case kAudioConverterEncodeBitRate:
            // Gives the rate that will really be used, which may differ from the one set: limited
            // in the constant modes, estimated in variable mode.
            return putValue(ioSize, data, bitRateInForce());
        case kAudioCodecPropertyBitRateControlMode:
            return putValue(ioSize, data, m_mode);
        case kAudioConverterCodecQuality:
            return putValue(ioSize, data, m_codecQuality);
        case kAudioCodecPropertySoundQualityForVBR:
            return putValue(ioSize, data, m_soundQuality);
        case kAudioConverterPropertyMaximumOutputPacketSize:
            // The same bound goes into the cookie, and m_encoded is at least this large.
            return putValue(ioSize, data, UInt32(aac::kMaxBytesPerChannel * m_in.mChannelsPerFrame));
        case kAudioConverterPrimeInfo:
            // The trailing count is 0 until the end of the input has been seen, so it is
            // meaningful once the last packets have been fetched and before reset(), which clears
            // it.
            return putValue(ioSize, data, AudioConverterPrimeInfo{aac::kPrimingFrames, m_trailingFrames});
        default:
            return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus setProperty(AudioConverterPropertyID id, UInt32 size, const void* data) override
    {
        UInt32 value = 0;
        switch (id) {
        case kAudioConverterInputChannelLayout:
        case kAudioConverterOutputChannelLayout: {
            AudioChannelLayout header;
            OSStatus status = takeChannelLayout(size, data, &header);
            if (status)
                return status;
            const Layout* layout = aac::findLayout(header.mChannelLayoutTag);
            // The layout may reorder speakers but not change the channel count, which was fixed
            // when the converter was created.
            if (!layout || layout->channels != m_in.mChannelsPerFrame)
                return kAudio_ParamError;
            // The value is checked before the state, so a bad layout gets kAudio_ParamError even
            // while encoding is under way.
            if (m_started)
                return kAudioCodecIllegalOperationError;
            (id == kAudioConverterInputChannelLayout ? m_inputLayout : m_outputLayout) = layout;
            break;
        }
        case kAudioConverterEncodeBitRate:
            if (OSStatus status = takeValue(size, data, &value))
                return status;
            if (m_started)
                return kAudioCodecIllegalOperationError;
            // Stored as given. bitRateInForce() fits it to the profile, rate and layout when it is
            // used, so the order in which these are set does not matter.
            m_bitRate = value;
            break;
        case kAudioCodecPropertyBitRateControlMode:
            if (OSStatus status = takeValue(size, data, &value))
                return status;
            // The high-efficiency profile has no variable mode here. The comparison also relies on
            // the variable mode having the highest number of the accepted modes.
            if (value > kAudioCodecBitRateControlMode_Variable ||
                (value == kAudioCodecBitRateControlMode_Variable && m_profile == Profile::highEfficiency))
                return kAudio_ParamError;
            if (m_started)
                return kAudioCodecIllegalOperationError;
            m_mode = value;
            break;
        case kAudioConverterCodecQuality:
        case kAudioCodecPropertySoundQualityForVBR:
            if (OSStatus status = takeValue(size, data, &value))
                return status;
            if (value > 127)
                return kAudio_ParamError;
            if (m_started)
                return kAudioCodecIllegalOperationError;
            (id == kAudioConverterCodecQuality ? m_codecQuality : m_soundQuality) = value;
            break;
        default:
            return kAudioConverterErr_PropertyNotSupported;
        }
        m_configured = false;  // the encoder library is set up again when next needed
        return kAudio_NoError;
    }

    OSStatus fill(ConverterInput& input, UInt32* ioPackets, AudioBufferList* out,
                  AudioStreamPacketDescription* descs) override
    {
        const UInt32 capacity = *ioPackets;
        *ioPackets = 0;
        AudioBuffer& buffer = out->mBuffers[0];
        // The size field is room on entry and bytes written on return. It is read first and then
        // zeroed, so the early returns below report an empty buffer.
        const UInt32 room = buffer.mDataByteSize;
        buffer.mDataByteSize = 0;
        if (outputRate() != m_in.mSampleRate)
            return kAudioConverterErr_FormatNotSupported;  // the encoder does not resample
        if (OSStatus status = open())
            return status;
        if (capacity && !buffer.mData)
            return kAudio_ParamError;
        // From here on setProperty refuses changes until reset(), since a new setup in the middle
        // of the stream would discard the encoder's state.
        m_started = true;
        UInt32 produced = 0, offset = 0;
        OSStatus status = kAudio_NoError;
        while (produced < capacity) {
            // A packet left over from the previous call goes out before anything new is encoded.
            if (!m_havePacket) {
                status = encodeNext(input);
                // No error and no packet means the stream is complete. The caller then gets fewer
                // packets than it asked for, and kAudio_NoError.
                if (status || !m_havePacket)
                    break;
            }
            // A packet that does not fit stays in m_packet for the next call. It is an error only
            // if nothing was delivered, because the caller then has to bring a larger buffer to
            // get any further.
            if (m_packet.size() > room - offset) {
                if (produced == 0)
                    status = kAudioConverterErr_InvalidOutputSize;
                break;
            }
            std::memcpy(static_cast<UInt8*>(buffer.mData) + offset, m_packet.data(), m_packet.size());
            // Offsets count from the start of this buffer. The 0 is the variable frame count, as
            // each packet holds the same number of frames.
            if (descs)
                descs[produced] = {SInt64(offset), 0, UInt32(m_packet.size())};
            offset += UInt32(m_packet.size());
            ++produced;
            m_havePacket = false;
        }
        *ioPackets = produced;
        buffer.mDataByteSize = offset;
        // An input error can come back together with packets already made; their count and bytes
        // are set above, so they are not lost.
        return status;
    }

    void reset() override
    {
        // Discards the library handle, any held packet and the counters. The next open() builds a
        // new encoder with fresh priming, and clearing m_started lets settings change again.
        close();
        m_started = false;
    }

private:
    UInt32 outputRate() const
    {
        if (m_out.mSampleRate != 0)
            return UInt32(m_out.mSampleRate);
        // In variable mode there is no target bit rate, so 0 is passed and a value set earlier has
        // no influence on the rate chosen.
        const UInt32 target = m_mode == kAudioCodecBitRateControlMode_Variable ? 0 : m_bitRate;
        return aac::automaticSampleRate(m_profile, m_in.mSampleRate, target, *m_outputLayout);
    }

    UInt32 bitRateInForce() const
    {
        // The estimate only describes the stream in listings and in the cookie; open() does not
        // pass it to the library in this mode.
        if (m_mode == kAudioCodecBitRateControlMode_Variable)
            return aac::vbrBitRateEstimate(m_soundQuality, *m_outputLayout);
        return aac::clampBitRate(m_profile, outputRate(), *m_outputLayout, m_bitRate);
    }

    std::vector<AudioValueRange> bitRateRanges() const
    {
        std::vector<AudioValueRange> ranges;
        for (UInt32 r : aac::bitRates(m_profile, outputRate(), *m_outputLayout))
            ranges.push_back({Float64(r), Float64(r)});
        return ranges;
    }

    std::vector<UInt8> cookie() const
    {
        const UInt32 rate = bitRateInForce();
        // The one rate is passed for both rate arguments. open() must have succeeded before, or
        // m_asc is empty or out of date.
        return makeEsdsCookie(m_asc, aac::kMaxBytesPerChannel * m_in.mChannelsPerFrame, rate, rate);
    }

    void close()
    {
        // Also called by open() and the destructor with no encoder open, hence the test. m_started
        // is left alone, so that only reset() unlocks the settings.
        if (m_handle)
            aacEncClose(&m_handle);
        m_handle = nullptr;
        m_configured = false;
        m_havePacket = false;
        m_ended = false;
        m_inputFrames = 0;
        m_packetsOut = 0;
        m_targetPackets = 0;
        m_trailingFrames = 0;
    }

    // Sets the encoder library up for the current configuration (again, if it changed).
    OSStatus open()
    {
        // Makes repeated calls cheap: asking for the cookie and then calling fill sets the library
        // up once, as long as no setting changes in between.
        if (m_configured)
            return kAudio_NoError;
        close();
        const UInt32 channels = m_in.mChannelsPerFrame;
        // The 0 asks for all encoder modules, which includes the SBR part that the high-efficiency
        // profile needs.
        if (aacEncOpen(&m_handle, 0, channels) != AACENC_OK)
            return kAudioConverterErr_UnspecifiedError;
        const bool he = m_profile == Profile::highEfficiency;
        const bool vbr = m_mode == kAudioCodecBitRateControlMode_Variable;
        const UInt32 rate = outputRate();
        const UInt32 bitRate = bitRateInForce();
        // Stops at the first setting refused. Channel order 0 is the MPEG order with the centre
        // channel first, so input must arrive that way. Signaling mode 1 announces SBR explicitly
        // in a form that plain AAC decoders can skip, and bit rate mode 0 is constant.
        bool ok = aacEncoder_SetParam(m_handle, AACENC_AOT, he ? AOT_SBR : AOT_AAC_LC) == AACENC_OK &&
                  aacEncoder_SetParam(m_handle, AACENC_SAMPLERATE, rate) == AACENC_OK &&
                  aacEncoder_SetParam(m_handle, AACENC_CHANNELMODE, m_outputLayout->encoderMode) == AACENC_OK &&
                  aacEncoder_SetParam(m_handle, AACENC_CHANNELORDER, 0) == AACENC_OK &&
                  aacEncoder_SetParam(m_handle, AACENC_TRANSMUX, TT_MP4_RAW) == AACENC_OK &&
                  aacEncoder_SetParam(m_handle, AACENC_SIGNALING_MODE, he ? 1 : 0) == AACENC_OK &&
                  aacEncoder_SetParam(m_handle, AACENC_AFTERBURNER, aac::afterburner(m_codecQuality)) == AACENC_OK &&
                  aacEncoder_SetParam(m_handle, AACENC_BITRATEMODE, vbr ? aac::vbrMode(m_soundQuality) : 0) ==
                      AACENC_OK;
        if (ok && !vbr)
            ok = aacEncoder_SetParam(m_handle, AACENC_BITRATE, bitRate) == AACENC_OK;
        AACENC_InfoStruct info{};
        // A call with null arguments encodes nothing; it makes the library apply the settings, and
        // only then are the information block and the values read back valid.
        ok = ok && aacEncEncode(m_handle, nullptr, nullptr, nullptr, nullptr) == AACENC_OK &&
             aacEncInfo(m_handle, &info) == AACENC_OK;
        // The library may quietly fall back to plain AAC or another bit rate; that would break
        // what the listings promise.
        ok = ok && aacEncoder_GetParam(m_handle, AACENC_AOT) == UINT(he ? AOT_SBR : AOT_AAC_LC) &&
             (vbr || aacEncoder_GetParam(m_handle, AACENC_BITRATE) == bitRate);
        // The delay a decoder sees once it has removed its SBR filterbank delay (962 frames at the
        // output rate) is one frame less than the library's figure: measured with two independent
        // decoders.
        const UInt32 delay = he ? info.nDelayCore - 1 : info.nDelayCore;
        // Delay is counted in frames at the output rate. SBR runs the core at half that rate, so
        // 2112 core frames are 4224 here.
        const UInt32 delayTarget = he ? 2 * aac::kPrimingFrames : aac::kPrimingFrames;
        // The delay test must come before the subtraction below: the values are unsigned, and a
        // larger delay would wrap to a huge padding.
        ok = ok && delay <= delayTarget && info.frameLength == m_out.mFramesPerPacket;
        if (!ok) {
            // m_configured stays false, so a later call tries again, perhaps with other settings.
            close();
            return kAudioConverterErr_FormatNotSupported;
        }
        m_asc.assign(info.confBuf, info.confBuf + info.confSize);
        if (m_outputLayout->encoderMode == MODE_6_1)
            m_asc = withProgramConfigFor61(m_asc);
        // Zeros make up the difference. If the library reported a delay of 1600 for the
        // low-complexity profile, 512 frames would be put ahead of the input to reach 2112.
        m_padFrames = delayTarget - delay;
        m_block.assign(size_t(info.frameLength) * channels, 0);
        m_encoded.resize(std::max<UInt32>(info.maxOutBufBytes, aac::kMaxBytesPerChannel * channels));
        // Set last, once the buffers, padding and configuration bytes all belong to this encoder.
        m_configured = true;
        return kAudio_NoError;
    }

    // Encodes blocks until one packet is out or the stream is complete.
    OSStatus encodeNext(ConverterInput& input)
    {
        const UInt32 channels = m_in.mChannelsPerFrame;
        const UInt32 frameLength = m_out.mFramesPerPacket;
        // The encoder may take in several blocks before its first packet comes out. The limit
        // turns an encoder that stays silent into an error instead of an endless loop.
        for (int attempt = 0; attempt < 16; ++attempt) {
            // Once the input has ended, blocks of zeros push out what the encoder still holds, up
            // to the number of packets worked out in streamEnded().
            if (m_ended && m_packetsOut >= m_targetPackets)
                return kAudio_NoError;
            // Padding comes first and may span blocks: 1500 frames with a frame length of 1024
            // make one block of zeros and a second that begins with 476.
            UInt32 filled = std::min(m_padFrames, frameLength);
            std::fill_n(m_block.begin(), size_t(filled) * channels, 0);
            m_padFrames -= filled;
            if (!m_ended && filled < frameLength) {
                UInt32 got = 0;
                // Reads straight into the block behind the padding. The samples are interleaved,
                // so a frame position is multiplied by the channel count.
                OSStatus status = input.readPcm(&m_block[size_t(filled) * channels], frameLength - filled, &got);
                if (status)
                    return status;
                m_inputFrames += got;
                filled += got;
                // A successful read that falls short, even by one frame, is taken as the end; the
                // input is not asked again before a reset.
                if (filled < frameLength)
                    streamEnded();
            }
            // Clears the samples left from the previous block behind a short read, and the whole
            // block after the end.
            std::fill(m_block.begin() + size_t(filled) * channels, m_block.end(), 0);
            // Tested again because streamEnded() may just have set the target. With no input at
            // all it is 0, and nothing is encoded.
            if (m_ended && m_packetsOut >= m_targetPackets)
                return kAudio_NoError;

            void* inBuffer = m_block.data();
            // Sizes are in bytes, while numInSamples below counts samples over all channels: 1024
            // stereo frames are 2048 samples and 4096 bytes.
            INT inId = IN_AUDIO_DATA, inSize = INT(m_block.size() * sizeof(INT_PCM)), inElement = sizeof(INT_PCM);
            void* outBuffer = m_encoded.data();
            INT outId = OUT_BITSTREAM_DATA, outSize = INT(m_encoded.size()), outElement = 1;
            AACENC_BufDesc inDesc{1, &inBuffer, &inId, &inSize, &inElement};
            AACENC_BufDesc outDesc{1, &outBuffer, &outId, &outSize, &outElement};
            AACENC_InArgs inArgs{INT(m_block.size()), 0};
            AACENC_OutArgs outArgs{};
            // The whole block has to be consumed, since the next round overwrites it and any
            // remainder would be lost.
            if (aacEncEncode(m_handle, &inDesc, &outDesc, &inArgs, &outArgs) != AACENC_OK ||
                outArgs.numInSamples != INT(m_block.size()))
                return kAudioConverterErr_UnspecifiedError;
            // No bytes is not a failure: the encoder is still filling its delay, and the loop
            // feeds it another block.
            if (outArgs.numOutBytes > 0) {
                m_packet.assign(m_encoded.begin(), m_encoded.begin() + outArgs.numOutBytes);
                m_havePacket = true;
                ++m_packetsOut;
                return kAudio_NoError;
            }
        }
        return kAudioConverterErr_UnspecifiedError;
    }

    // The input has ended after m_inputFrames frames: the stream holds the priming, the input
    // (in core units) and the fewest trailing frames that fill the last packet.
    void streamEnded()
    {
        m_ended = true;
        // Two input frames make one core frame, and an odd last one is rounded up: 2049 frames
        // count as 1025.
        const UInt64 core = m_profile == Profile::highEfficiency ? (m_inputFrames + 1) / 2 : m_inputFrames;
        // An empty input gives an empty stream, not packets that hold nothing but priming.
        if (core == 0) {
            m_targetPackets = 0;
            m_trailingFrames = 0;
            return;
        }
        // Rounds up to whole packets of 1024 core frames. For 1024 core frames of input, 2112 +
        // 1024 = 3136 needs 4 packets, and 4096 - 3136 leaves 960 trailing frames.
        m_targetPackets = (aac::kPrimingFrames + core + 1023) / 1024;
        m_trailingFrames = UInt32(m_targetPackets * 1024 - aac::kPrimingFrames - core);
    }

    const Profile m_profile;
    const AudioStreamBasicDescription m_in;
    AudioStreamBasicDescription m_out;
    const Layout* m_inputLayout;
    const Layout* m_outputLayout;
    UInt32 m_mode = kAudioCodecBitRateControlMode_Constant;
    UInt32 m_codecQuality = kAudioConverterQuality_Medium;
    UInt32 m_soundQuality = kAudioConverterQuality_Medium;
    UInt32 m_bitRate = 0;  // 0: the default of the list

    HANDLE_AACENCODER m_handle = nullptr;
    // True while the library handle, buffers and padding match the settings; setProperty clears
    // it.
    bool m_configured = false;
    // True from the first fill that gets past its checks until reset(); it locks the settings.
    bool m_started = false;
    std::vector<UInt8> m_asc;
    UInt32 m_padFrames = 0;          // zero frames still to feed ahead of the input
    std::vector<INT_PCM> m_block;    // one packet's worth of input
    std::vector<UInt8> m_encoded;
    std::vector<UInt8> m_packet;     // produced but not yet handed out
    bool m_havePacket = false;
    bool m_ended = false;
    UInt64 m_inputFrames = 0;
    UInt64 m_packetsOut = 0;
    UInt64 m_targetPackets = 0;
    UInt32 m_trailingFrames = 0;
};

// Answers questions about what the encoder offers without a stream or a library handle. The lists
// depend on the profile alone and are built from the tables anew for each call.
class AacCodecInstance final : public CodecInstance {
public:
    explicit AacCodecInstance(Profile profile) : m_profile(profile) {}

    OSStatus getPropertyInfo(AudioCodecPropertyID id, UInt32* size, bool* writable) override
    {
        switch (id) {
        case kAudioCodecPropertyAvailableOutputSampleRates:
        // Input and output rates share one list because the encoder does not resample.
        case kAudioCodecPropertyAvailableInputSampleRates:
            return putInfo(size, writable, UInt32(rates().size() * sizeof(AudioValueRange)), false);
        case kAudioCodecPropertyAvailableOutputChannelLayoutTags:
            return putInfo(size, writable, UInt32(tags().size() * sizeof(AudioChannelLayoutTag)), false);
        default:
            return kAudioCodecUnknownPropertyError;
        }
    }

    OSStatus getProperty(AudioCodecPropertyID id, UInt32* ioSize, void* data) override
    {
        switch (id) {
        case kAudioCodecPropertyAvailableOutputSampleRates:
        case kAudioCodecPropertyAvailableInputSampleRates:
            return putArray(ioSize, data, rates());
        case kAudioCodecPropertyAvailableOutputChannelLayoutTags:
            return putArray(ioSize, data, tags());
        default:
            return kAudioCodecUnknownPropertyError;
        }
    }

    OSStatus setProperty(AudioCodecPropertyID id, UInt32, const void*) override
    {
        // Nothing can be set. The lookup only tells the two errors apart: a known property is an
        // illegal operation, any other is unknown.
        OSStatus status = getPropertyInfo(id, nullptr, nullptr);
        return status ? status : kAudioCodecIllegalOperationError;
    }

private:
    std::vector<AudioValueRange> rates() const
    {
        std::vector<AudioValueRange> out;
        for (UInt32 r : aac::sampleRates(m_profile))
            out.push_back({Float64(r), Float64(r)});
        return out;
    }
    static std::vector<AudioChannelLayoutTag> tags()
    {
        std::vector<AudioChannelLayoutTag> out;
        for (const Layout& l : aac::layouts())
            out.push_back(l.tag);
        return out;
    }
    Profile m_profile;
};

// Describes the encoder for one profile to the registry and creates its converters and codec
// instances. It holds only the profile, so the objects it creates are independent of one another.
class AacEncoderComponent final : public ComponentEngine {
public:
    explicit AacEncoderComponent(Profile profile) : m_profile(profile) {}

    AudioComponentDescription description() const override
    {
        // The subtype must be the output format ID, because RegistryImpl::newConverter finds
        // encoders by comparing the two.
        return {kAudioEncoderComponentType, formatID(), kAudioComponentManufacturer_Apple, 0, 0};
    }
    const char* name() const override
    {
        return m_profile == Profile::lowComplexity ? "MPEG4 AAC Low Complexity Encoder"
                                                   : "MPEG4 High Efficiency AAC Encoder";
    }
    UInt32 version() const override { return kComponentVersion; }

    std::unique_ptr<CodecInstance> newInstance() const override
    {
        return std::make_unique<AacCodecInstance>(m_profile);
    }

    OSStatus newConverter(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out,
                          std::unique_ptr<ConverterEngine>* engine) const override
    {
        PcmLayout pcm;
        // describePcm serves only as a test that the input is PCM it can describe; the shell
        // delivers the samples in pcmInputFormat().
        if (out.mFormatID != formatID() || !describePcm(in, &pcm))
            return kAudioConverterErr_FormatNotSupported;
        const UInt32 fpp = m_profile == Profile::lowComplexity ? 1024 : 2048;
        const Layout* layout = aac::defaultLayout(in.mChannelsPerFrame);
        // A zero in the output format leaves the choice to the encoder; any other value has to
        // agree. Asking for 960 frames per packet is refused, and so is a channel count without a
        // default layout.
        if (!layout || (out.mChannelsPerFrame && out.mChannelsPerFrame != in.mChannelsPerFrame) ||
            (out.mFramesPerPacket && out.mFramesPerPacket != fpp))
            return kAudioConverterErr_FormatNotSupported;
        // Rate 0 is accepted and settled later by outputRate(). A stated rate must be in the
        // profile's list and equal the input's, as 44100 to 48000 would need resampling.
        if (out.mSampleRate != 0 && (!aac::isListedRate(m_profile, out.mSampleRate) || out.mSampleRate != in.mSampleRate))
            return kAudioConverterErr_FormatNotSupported;
        *engine = std::make_unique<AacEncoder>(m_profile, in, out, *layout);
        return kAudio_NoError;
    }

private:
    AudioFormatID formatID() const
    {
        return m_profile == Profile::lowComplexity ? kAudioFormatMPEG4AAC : kAudioFormatMPEG4AAC_HE;
    }
    Profile m_profile;
};

} // namespace

// Called while the registry is being created, which makes this profile available from the start.
void registerAacLowComplexityEncoder(Registry& registry)
{
    registry.addComponent(std::make_shared<AacEncoderComponent>(Profile::lowComplexity));
}

// Returns the component without registering it, so whoever calls this has to add it before
// conversions can find it. The signature fits PlugIn::make.
std::shared_ptr<const ComponentEngine> makeAacHighEfficiencyEncoder()
{
    return std::make_shared<AacEncoderComponent>(Profile::highEfficiency);
}

} // namespace toolbox

// PCM to PCM at one sample rate: a change of sample format only. The shell already converts the
// caller's input into this engine's input format, which is its output format, so the engine
// just moves frames.
#include "platform/toolbox/Registry.h"
#include "platform/toolbox/engine/Pcm.h"
#include "platform/toolbox/engine/Property.h"

#include <algorithm>

namespace toolbox {

namespace {

// Hands PCM on unchanged, with m_out as both input and output format. fill counts one packet as
// one frame and uses a single interleaved buffer, which holds because PcmFormatFactory turns other
// outputs away.
class PcmFormatEngine final : public ConverterEngine {
public:
    explicit PcmFormatEngine(const AudioStreamBasicDescription& out) : m_out(out) {}

    AudioStreamBasicDescription outputFormat() const override { return m_out; }
    AudioStreamBasicDescription pcmInputFormat() const override { return m_out; }

    OSStatus getPropertyInfo(AudioConverterPropertyID id, UInt32* size, bool* writable) override
    {
        // Reported as writable because setProperty accepts it; the packet size follows from the
        // format and is read-only.
        if (id == kAudioConverterPrimeInfo)
            return putInfo(size, writable, sizeof(AudioConverterPrimeInfo), true);
        if (id == kAudioConverterPropertyMaximumOutputPacketSize)
            return putInfo(size, writable, sizeof(UInt32), false);
        return kAudioConverterErr_PropertyNotSupported;
    }

    OSStatus getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* data) override
    {
        // Frames are moved without a filter or delay, so there are no leading or trailing frames
        // to report.
        if (id == kAudioConverterPrimeInfo)
            return putValue(ioSize, data, AudioConverterPrimeInfo{0, 0});
        if (id == kAudioConverterPropertyMaximumOutputPacketSize)
            return putValue(ioSize, data, m_out.mBytesPerPacket);
        return kAudioConverterErr_PropertyNotSupported;
    }

    OSStatus setProperty(AudioConverterPropertyID id, UInt32 size, const void* data) override
    {
        if (id == kAudioConverterPrimeInfo) {
            AudioConverterPrimeInfo info;
            // takeValue's status is the whole answer: the value is dropped, and a later read still
            // gives 0 and 0.
            return takeValue(size, data, &info);  // nothing to prime
        }
        return kAudioConverterErr_PropertyNotSupported;
    }

    OSStatus fill(ConverterInput& input, UInt32* ioPackets, AudioBufferList* out,
                  AudioStreamPacketDescription*) override
    {
        AudioBuffer& b = out->mBuffers[0];
        // The smaller of the packets asked for and the whole frames that fit. With 4-byte frames,
        // a request for 1000 and a buffer of 2050 bytes, that is 512. A null buffer counts as no
        // room.
        const UInt32 capacity = std::min<UInt32>(*ioPackets, b.mData ? b.mDataByteSize / m_out.mBytesPerFrame : 0);
        UInt32 got = 0;
        // With no capacity the input is not asked, so no frames are consumed that could not be
        // stored.
        OSStatus status = capacity ? input.readPcm(b.mData, capacity, &got) : kAudio_NoError;
        *ioPackets = got;
        // Packet count and byte size both come from got, even when readPcm reports an error, so
        // the two agree.
        b.mDataByteSize = got * m_out.mBytesPerFrame;
        return status;
    }

    // Nothing is carried from one fill to the next, so there is nothing to clear.
    void reset() override {}

private:
    AudioStreamBasicDescription m_out;
};

class PcmFormatFactory final : public ConverterFactory {
public:
    OSStatus newConverter(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out,
                          std::unique_ptr<ConverterEngine>* engine) const override
    {
        PcmLayout from, to;
        // Channel count and rate must match because the engine changes neither. A refusal has to
        // use kAudioConverterErr_FormatNotSupported, the status on which
        // RegistryImpl::newConverter moves on to the next factory.
        if (!describePcm(in, &from) || !describePcm(out, &to) || from.channels != to.channels ||
            in.mSampleRate != out.mSampleRate || to.nonInterleaved || to.bigEndian)
            return kAudioConverterErr_FormatNotSupported;
        // Outputs the engines produce: 16-bit, left-justified 32-bit containers, float.
        if (!to.isFloat && !((to.containerBytes == 2 && to.validBits == 16) ||
                             (to.containerBytes == 4 && (to.validBits == 32 || to.alignedHigh))))
            return kAudioConverterErr_FormatNotSupported;
        *engine = std::make_unique<PcmFormatEngine>(out);
        return kAudio_NoError;
    }
};

} // namespace

void registerPcmConverter(Registry& registry) { registry.addConverterFactory(std::make_shared<PcmFormatFactory>()); }

} // namespace toolbox

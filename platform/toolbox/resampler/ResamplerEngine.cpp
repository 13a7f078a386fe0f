// Sample-rate conversion as a toolbox converter ('lpcm' at one rate to 32-bit float 'lpcm' at
// another, same channels). The output is aligned with the input (frame 0 at time 0) and holds
// exactly round(input frames × out rate / in rate) frames once the input has ended.
//
// Complexity ('srca') picks the filter family, quality ('srcq', 0..127) its precision:
//   'line': the fastest filter (short, mildly band-limited);
//   'norm': medium quality below 64, high quality from 64;
//   'bats': high quality below 64, very high quality (steepest, 28-bit) from 64 — the default.
#include "platform/toolbox/engine/Engine.h"
#include "platform/toolbox/engine/Pcm.h"
#include "platform/toolbox/engine/Property.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace toolbox {
namespace {

// Converts interleaved float from one rate to another through a soxr stream that is created on the
// first fill and dropped when quality or complexity is set. The fill loop pulls chunks of at most
// 1024 frames, offers the resampler what it has not yet taken and writes straight into the
// caller's first buffer. Once a read gives no frames, the target length is fixed from the count of
// frames read, and the output is drained, cut or padded to it. Chunk position and frame counters
// carry over between fills until a reset starts a new signal.
class ResamplerEngine final : public ConverterEngine {
public:
    // The output takes its channel count from the input format, since the factory has already
    // required the two to be equal.
    ResamplerEngine(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out)
        : m_inRate(in.mSampleRate), m_out(pcmFloat32(out.mSampleRate, in.mChannelsPerFrame)),
          m_channels(in.mChannelsPerFrame)
    {
    }
    ~ResamplerEngine() override
    {
        if (m_soxr)
            soxr_delete(m_soxr);
    }

    AudioStreamBasicDescription outputFormat() const override { return m_out; }
    AudioStreamBasicDescription pcmInputFormat() const override { return pcmFloat32(m_inRate, m_channels); }

    OSStatus getPropertyInfo(AudioConverterPropertyID id, UInt32* size, bool* writable) override
    {
        switch (id) {
        case kAudioConverterSampleRateConverterQuality:
        case kAudioConverterSampleRateConverterComplexity: return putInfo(size, writable, sizeof(UInt32), true);
        case kAudioConverterPrimeInfo: return putInfo(size, writable, sizeof(AudioConverterPrimeInfo), true);
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* data) override
    {
        switch (id) {
        case kAudioConverterSampleRateConverterQuality: return putValue(ioSize, data, m_quality);
        case kAudioConverterSampleRateConverterComplexity: return putValue(ioSize, data, m_complexity);
        // No leading or trailing frames are reported, because soxr compensates for its own filter
        // delay.
        case kAudioConverterPrimeInfo: return putValue(ioSize, data, AudioConverterPrimeInfo{0, 0});
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus setProperty(AudioConverterPropertyID id, UInt32 size, const void* data) override
    {
        UInt32 v = 0;
        switch (id) {
        case kAudioConverterSampleRateConverterQuality:
            if (OSStatus status = takeValue(size, data, &v))
                return status;
            // Checked before storing, so a refused value leaves both the setting and the running
            // resampler as they were.
            if (v > kAudioConverterQuality_Max)
                return kAudio_ParamError;
            m_quality = v;
            rebuild();
            return kAudio_NoError;
        case kAudioConverterSampleRateConverterComplexity:
            if (OSStatus status = takeValue(size, data, &v))
                return status;
            if (v != kAudioConverterSampleRateConverterComplexity_Linear &&
                v != kAudioConverterSampleRateConverterComplexity_Normal &&
                v != kAudioConverterSampleRateConverterComplexity_Mastering)
                return kAudio_ParamError;
            m_complexity = v;
            rebuild();
            return kAudio_NoError;
        case kAudioConverterPrimeInfo: {
            AudioConverterPrimeInfo info{};
            return takeValue(size, data, &info);  // output is always aligned; nothing to prime
        }
        default: return kAudioConverterErr_PropertyNotSupported;
        }
    }

    OSStatus fill(ConverterInput& input, UInt32* ioFrames, AudioBufferList* out, AudioStreamPacketDescription*) override
    {
        // The request is saved before the count is zeroed, so an error return that does not set
        // the count reports no frames.
        const UInt32 wanted = *ioFrames;
        *ioFrames = 0;
        if (!out || out->mNumberBuffers < 1)
            return kAudio_ParamError;
        AudioBuffer& buffer = out->mBuffers[0];
        // mDataByteSize comes in as the capacity and goes out as the bytes written. With 4096
        // bytes of stereo float, 4096 / (4 × 2) gives room for 512 frames, even if more were asked
        // for.
        const UInt32 room = std::min<UInt32>(wanted, buffer.mDataByteSize / (4 * m_channels));
        buffer.mDataByteSize = 0;
        // The handle is null before the first fill and after a quality or complexity change; the
        // filter is then chosen from the settings in force at this point.
        if (!m_soxr && !create())
            return kAudioConverterErr_UnspecifiedError;
        auto* dst = static_cast<float*>(buffer.mData);
        UInt32 done = 0;
        while (done < room) {
            // An empty input has a target of 0 and leaves here without a call to soxr.
            if (m_ended && m_outFrames >= m_targetFrames)
                break;
            UInt32 limit = room - done;
            // Keeps draining and padding from passing the target. The check at the top of the loop
            // has shown that m_outFrames is below it, so the unsigned subtraction cannot wrap.
            if (m_ended)
                limit = UInt32(std::min<uint64_t>(limit, m_targetFrames - m_outFrames));
            // A chunk overwrites the buffer from its start, so a new one is read only when the old
            // one is fully taken.
            if (!m_ended && m_inUsed == m_inAvail) {
                UInt32 got = 0;
                // After a failed read, the frames already made in this call are still reported
                // along with the status. m_ended stays false, so the next fill asks the input
                // again.
                if (OSStatus status = input.readPcm(m_inBuffer.data(), kChunk, &got)) {
                    *ioFrames = done;
                    buffer.mDataByteSize = done * 4 * m_channels;
                    return status;
                }
                m_inUsed = 0;
                m_inAvail = got;
                // No frames and no error means the end of the input. This is remembered, and the
                // input is not asked again until reset().
                if (got == 0) {
                    m_ended = true;
                    // For 1000 frames from 44100 to 48000 Hz, 1000 × 48000 / 44100 is about
                    // 1088.4, so the target is 1088.
                    m_targetFrames = uint64_t(std::llround(double(m_inFrames) * m_out.mSampleRate / m_inRate));
                    // The round starts again because limit was computed before the target was
                    // known.
                    continue;
                }
                m_inFrames += got;
            }
            // The resampler holds back output it has no room for; input it did not take is
            // offered again on the next round. A null input drains it at the end.
            const float* in = m_ended ? nullptr : m_inBuffer.data() + size_t(m_inUsed) * m_channels;
            size_t took = 0, produced = 0;
            // Lengths count frames, not samples, so only the pointers are scaled by the channel
            // count. soxr may take input and produce nothing while its filter fills; the loop then
            // simply goes on.
            if (soxr_process(m_soxr, in, m_ended ? 0 : m_inAvail - m_inUsed, &took, dst + size_t(done) * m_channels, limit,
                             &produced))
                return kAudioConverterErr_UnspecifiedError;
            m_inUsed += UInt32(took);
            if (m_ended && produced == 0) {
                // The filter is drained: pad the last frames that rounding asks for.
                const UInt32 pad = limit;
                // limit is already cut to the frames still owed, so the silence either completes
                // the signal or fills the room left in this call.
                std::fill_n(dst + size_t(done) * m_channels, size_t(pad) * m_channels, 0.0f);
                produced = pad;
            }
            done += UInt32(produced);
            m_outFrames += produced;
        }
        *ioFrames = done;
        buffer.mDataByteSize = done * 4 * m_channels;
        return kAudio_NoError;
    }

    void reset() override
    {
        // soxr_clear keeps the rates and recipe but drops the signal held inside, so the handle
        // can serve a new one. The chunk buffer needs no clearing: equal used and available counts
        // force a fresh read.
        if (m_soxr)
            soxr_clear(m_soxr);
        m_ended = false;
        m_inFrames = m_outFrames = m_targetFrames = 0;
        m_inUsed = m_inAvail = 0;
    }

private:
    static constexpr UInt32 kChunk = 1024;

    // Only discards the handle and its filter history; the next fill() calls create().
    void rebuild()
    {
        if (m_soxr) {
            soxr_delete(m_soxr);
            m_soxr = nullptr;
        }
    }

    bool create()
    {
        unsigned long recipe;
        // The quality value has no effect in this family; in the other two it selects between two
        // recipes at 64.
        if (m_complexity == kAudioConverterSampleRateConverterComplexity_Linear)
            recipe = SOXR_QQ;
        else if (m_complexity == kAudioConverterSampleRateConverterComplexity_Normal)
            recipe = m_quality >= 64 ? SOXR_HQ : SOXR_MQ;
        else
            recipe = m_quality >= 64 ? SOXR_VHQ : SOXR_HQ;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
        soxr_error_t err = nullptr;
        m_soxr = soxr_create(m_inRate, m_out.mSampleRate, m_channels, &err, &io, &q, nullptr);
        m_inBuffer.resize(size_t(kChunk) * m_channels);
        return m_soxr && !err;
    }

    const Float64 m_inRate;
    const AudioStreamBasicDescription m_out;
    const UInt32 m_channels;
    UInt32 m_quality = kAudioConverterQuality_Max;
    UInt32 m_complexity = kAudioConverterSampleRateConverterComplexity_Mastering;
    soxr_t m_soxr = nullptr;
    // Sized in create() for kChunk interleaved frames, so fill() must not read into it before
    // that.
    std::vector<float> m_inBuffer;
    UInt32 m_inUsed = 0;   // frames of m_inBuffer the resampler has taken
    UInt32 m_inAvail = 0;  // frames in m_inBuffer
    bool m_ended = false;
    uint64_t m_inFrames = 0;
    // Includes the padding frames, as it is compared with the target.
    uint64_t m_outFrames = 0;
    // Meaningful only once m_ended is set.
    uint64_t m_targetFrames = 0;
};

// Serves only pairs where the rate has to change and the channel count stays. The input may have
// another PCM layout, since the engine states the float it wants through pcmInputFormat().
class ResamplerFactory final : public ConverterFactory {
public:
    OSStatus newConverter(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out,
                          std::unique_ptr<ConverterEngine>* engine) const override
    {
        PcmLayout from, to;
        // Rates below 1 Hz (or not finite) would ask the resampler for unbounded output.
        auto usable = [](Float64 rate) { return std::isfinite(rate) && rate >= 1; };
        // Zero channels must be refused here because fill() divides by the channel count.
        if (!describePcm(in, &from) || !describePcm(out, &to) || !usable(in.mSampleRate) || !usable(out.mSampleRate) ||
            in.mSampleRate == out.mSampleRate || in.mChannelsPerFrame != out.mChannelsPerFrame ||
            in.mChannelsPerFrame == 0)
            return kAudioConverterErr_FormatNotSupported;
        // The output is interleaved native float.
        if (!to.isFloat || to.containerBytes != 4 || to.nonInterleaved || to.bigEndian)
            return kAudioConverterErr_FormatNotSupported;
        *engine = std::make_unique<ResamplerEngine>(in, out);
        return kAudio_NoError;
    }
};

} // namespace

// One shared factory is enough: it holds no state and makes a separate engine for each converter.
void registerResamplerEngines(Registry& registry)
{
    registry.addConverterFactory(std::make_shared<ResamplerFactory>());
}

} // namespace toolbox

/*
 * Pulls source samples into the caller's buffer as float32 or float64 and multiplies them there in
 * place; the constructor picks the width once, and readSamples follows it through m_asbd.
 */
#include "dsp/Scaler.h"

#include "core/SampleUtils.h"

bool needsDoublePrecision(const AudioStreamBasicDescription& asbd)
{
    // A 32-bit integer stream passes the second test and gets float64; 32-bit float fails both and
    // stays float32.
    return asbd.mBitsPerChannel > 32 ||
           ((asbd.mFormatFlags & kAudioFormatFlagIsSignedInteger) && asbd.mBitsPerChannel > 24);
}

Scaler::Scaler(const std::shared_ptr<ISource>& src, double scale)
    : FilterBase(src), m_scale(scale)
{
    const AudioStreamBasicDescription& in = src->getSampleFormat();
    m_asbd = util::pipelineFormat(in.mSampleRate, in.mChannelsPerFrame,
                                  needsDoublePrecision(in) ? 64 : 32, true);
}

size_t Scaler::readSamples(void* buffer, size_t nframes)
{
    const size_t channels = m_asbd.mChannelsPerFrame;
    if (m_asbd.mBitsPerChannel == 64) {
        double* p = static_cast<double*>(buffer);
        const size_t n = readSamplesAsDouble(m_src.get(), &m_scratch, p, nframes);
        for (size_t i = 0; i < n * channels; ++i)
            p[i] *= m_scale;
        return n;
    }
    float* p = static_cast<float*>(buffer);
    const size_t n = readSamplesAsFloat(m_src.get(), &m_scratch, p, nframes);
    // The product is formed in double and rounded to float once.
    for (size_t i = 0; i < n * channels; ++i)
        p[i] = float(p[i] * m_scale);
    return n;
}

#include "dsp/Limiter.h"

#include "core/SampleUtils.h"

#include <algorithm>
#include <cmath>

Limiter::Limiter(const std::shared_ptr<ISource>& src)
    : FilterBase(src), m_channels(src->getSampleFormat().mChannelsPerFrame),
      m_pending(m_channels), m_processed(m_channels, 0)
{
    const AudioStreamBasicDescription& in = src->getSampleFormat();
    m_asbd = util::pipelineFormat(in.mSampleRate, m_channels, 32, true);
}

void Limiter::limitChannel(size_t c, size_t limit)
{
    std::vector<float>& x = m_pending[c];
    const float T = m_threshold;
    size_t m = m_processed[c];
    while (m < limit) {
        size_t t = m;
        while (t < limit && std::fabs(x[t]) <= T)
            ++t;
        if (t == limit)
            break;
        // The run starts after the last sample before t of the other sign. Sample m opens a
        // half-wave (nothing before it is pending), so it belongs to the run when its sign
        // matches: a half-wave that starts above the ceiling is limited from its first sample.
        size_t begin = t;
        while (begin > m && x[begin - 1] * x[t] >= 0)
            --begin;
        size_t peak = t;
        size_t end = t;
        while (end + 1 < limit && x[end + 1] * x[peak] >= 0) {
            ++end;
            if (std::fabs(x[end]) > std::fabs(x[peak]))
                peak = end;
        }
        const float u = std::fabs(x[peak]);
        const bool positive = x[peak] > 0;
        if (double(u) < 2.0 * double(T)) {
            // x + a x^2 with a chosen so that the peak lands on the ceiling.
            float a = (u - T) / (u * u);
            if (positive)
                a = -a;
            for (size_t i = begin; i <= end; ++i)
                x[i] = std::fma(a * x[i], x[i], x[i]);
        } else {
            // x + x^2 (A + B x): peak on the ceiling with zero slope there.
            float A = (3 * T - 2 * u) / (u * u);
            if (!positive)
                A = -A;
            const float B = 1 / (u * u * u);
            for (size_t i = begin; i <= end; ++i) {
                const float v = x[i];
                x[i] = std::fma(v * v, std::fma(B * (u - 2 * T), v, A), v);
            }
        }
        m = end + 1;
    }
    m_processed[c] = limit;
}

size_t Limiter::readSamples(void* buffer, size_t nframes)
{
    float* out = static_cast<float*>(buffer);
    for (;;) {
        m_block.resize(nframes * m_channels);
        const size_t d = readSamplesAsFloat(m_src.get(), &m_scratch, m_block.data(), nframes);
        const float bound = 3 * m_threshold;
        for (size_t c = 0; c < m_channels; ++c) {
            std::vector<float>& x = m_pending[c];
            for (size_t i = 0; i < d; ++i)
                x.push_back(std::clamp(m_block[i * m_channels + c], -bound, bound));
            size_t limit = x.size();
            if (d != 0 && !x.empty()) {
                // Hold back the trailing half-wave: it may continue in the next block.
                const float last = x.back();
                while (limit > 0 && x[limit - 1] * last > 0)
                    --limit;
            }
            limitChannel(c, limit);
        }
        size_t ready = *std::min_element(m_processed.begin(), m_processed.end());
        ready = std::min(ready, nframes);
        if (ready > 0 || d == 0) {
            for (size_t c = 0; c < m_channels; ++c) {
                std::vector<float>& x = m_pending[c];
                for (size_t i = 0; i < ready; ++i)
                    out[i * m_channels + c] = x[i];
                x.erase(x.begin(), x.begin() + ready);
                m_processed[c] -= ready;
            }
            return ready;
        }
    }
}

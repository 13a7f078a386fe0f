#include "dsp/SoxLowpassFilter.h"

#include "core/SampleUtils.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

SoxLowpassFilter::SoxLowpassFilter(const std::shared_ptr<ISource>& src, int cutoff)
    : FilterBase(src), m_staging(1024 / sizeof(float)),
      m_channels(src->getSampleFormat().mChannelsPerFrame), m_module(VantraModule::instance())
{
    const double rate = src->getSampleFormat().mSampleRate;
    const double stopband = std::fma(0.0125, rate, double(cutoff));
    if (cutoff <= 0 || stopband > rate / 2)
        throw std::runtime_error("SoxLowpassFilter: invalid target rate");
    int taps = 0;
    std::shared_ptr<double> coefficients(
        m_module.design_lpf(cutoff, stopband, rate * 0.5, 120.0, &taps, 0, -1.0), m_module.free);
    if (!coefficients)
        throw std::runtime_error("vantra_design_lpf()");
    vantra_fir_t* fir = m_module.fir_create(int(m_channels), coefficients.get(), taps, taps / 2);
    if (!fir)
        throw std::runtime_error("vantra_fir_create()");
    m_filter.reset(fir, m_module.fir_close);
    m_asbd = util::pipelineFormat(rate, m_channels, 32, true);
}

size_t SoxLowpassFilter::readSamples(void* buffer, size_t nframes)
{
    unsigned consumed, written;
    do {
        if (m_filled - m_consumed < m_channels) {
            if (m_consumed == m_filled) {
                m_consumed = m_filled = 0;
            } else if (m_consumed) {
                std::memmove(m_staging.data(), m_staging.data() + m_consumed,
                             (m_filled - m_consumed) * sizeof(float));
                m_filled -= m_consumed;
                m_consumed = 0;
            }
            if (m_staging.size() < m_filled + nframes * m_channels)
                m_staging.resize(m_filled + nframes * m_channels);
            const size_t got = readSamplesAsFloat(m_src.get(), &m_scratch,
                                                  m_staging.data() + m_filled, nframes);
            m_filled += uint32_t(got * m_channels);
        }
        consumed = (m_filled - m_consumed) / m_channels;
        written = unsigned(nframes);
        m_module.fir_process(m_filter.get(), m_staging.data() + m_consumed,
                             static_cast<float*>(buffer), &consumed, &written);
        m_consumed += consumed * m_channels;
    } while (consumed != 0 && written == 0);
    m_position += written;
    return written;
}

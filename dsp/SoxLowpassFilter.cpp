/*
 * Designs the filter once in the constructor, then runs float32 audio through it: readSamples lets
 * m_staging pull the source and passes each input block to the library, which writes into the
 * caller's buffer.
 */
#include "dsp/SoxLowpassFilter.h"

#include "core/SampleUtils.h"

#include <cmath>
#include <stdexcept>

// m_channels must stay declared before m_staging, which is built from it.
SoxLowpassFilter::SoxLowpassFilter(const std::shared_ptr<ISource>& src, int cutoff)
    : FilterBase(src), m_channels(src->getSampleFormat().mChannelsPerFrame),
      m_staging(m_channels), m_module(VantraModule::instance())
{
    const double rate = src->getSampleFormat().mSampleRate;
    // At 44100 Hz a cutoff of 20000 puts the stopband edge at 20551.25, below the 22050 limit;
    // 21600 gives 22151.25 and is refused.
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
    const unsigned written = m_staging.feed(
        m_src.get(), nframes, [&](const float* in, unsigned* consumed, unsigned* produced) {
            m_module.fir_process(m_filter.get(), in, static_cast<float*>(buffer), consumed,
                                 produced);
        });
    m_position += written;
    return written;
}

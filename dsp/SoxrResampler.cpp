/*
 * Resamples on demand: readSamples asks the library for output, and the library calls
 * inputCallback when it needs source frames. The constructor settles one sample width, which the
 * library's input and output, the callback and m_asbd all share. The library holds this object's
 * address, so the object must stay where it was built.
 */
#include "dsp/SoxrResampler.h"

#include "core/SampleUtils.h"
#include "core/StringUtils.h"
#include "dsp/Scaler.h"

#include <cmath>
#include <stdexcept>

SoxrResampler::SoxrResampler(const std::shared_ptr<ISource>& src, uint32_t rate)
    : FilterBase(src), m_module(SoxrModule::instance())
{
    const AudioStreamBasicDescription& in = src->getSampleFormat();
    const bool wide = needsDoublePrecision(in);
    m_asbd = util::pipelineFormat(rate, in.mChannelsPerFrame, wide ? 64 : 32, true);

    // The library accepts any positive rates but fails, later and inside its first output call,
    // on ratios that rates below 1 Hz make: such a resampler is never created.
    auto usable = [](double r) { return std::isfinite(r) && r >= 1.0; };
    if (!usable(in.mSampleRate) || !usable(double(rate)))
        throw std::runtime_error(util::format("soxr: sample rate out of range: %gHz -> %gHz", in.mSampleRate, double(rate)));
    const soxr_quality_spec_t quality = m_module.quality_spec(wide ? SOXR_28_BITQ : SOXR_20_BITQ, 0);
    const soxr_datatype_t type = wide ? SOXR_FLOAT64_I : SOXR_FLOAT32_I;
    const soxr_io_spec_t io = m_module.io_spec(type, type);
    soxr_error_t error = nullptr;
    soxr_t resampler = m_module.create(in.mSampleRate, rate, in.mChannelsPerFrame, &error, &io,
                                       &quality, nullptr);
    if (!resampler)
        throw std::runtime_error(util::format("soxr: %s", error ? error : "no error"));
    // Owned from here on, so a throw later in the constructor still releases the resampler.
    m_soxr.reset(resampler, m_module.delete_);
    // The last argument caps each input request at 65536 frames, which also bounds m_input.
    m_module.set_input_fn(resampler, inputCallback, this, 65536);

    const uint64_t upstream = src->length();
    // An unknown length stays unknown. Otherwise round to the nearest frame: 1000 frames from
    // 44100 to 48000 Hz give 1088.4, stored as 1088.
    m_length = upstream == ~uint64_t(0)
                   ? upstream
                   : uint64_t(double(upstream) * rate / in.mSampleRate + 0.5);
}

size_t SoxrResampler::inputCallback(void* state, soxr_cbuf_t* data, size_t requested)
{
    auto* self = static_cast<SoxrResampler*>(state);
    // m_asbd describes the output, but input frames have the same size. The buffer is a member
    // because the library reads it after the callback returns.
    self->m_input.resize(requested * self->m_asbd.mBytesPerFrame);
    size_t frames;
    if (self->m_asbd.mBitsPerChannel == 64)
        frames = readSamplesAsDouble(self->m_src.get(), &self->m_scratch,
                                     reinterpret_cast<double*>(self->m_input.data()), requested);
    else
        frames = readSamplesAsFloat(self->m_src.get(), &self->m_scratch,
                                    reinterpret_cast<float*>(self->m_input.data()), requested);
    *data = self->m_input.data();
    // Zero frames with a non-null data pointer tells the library that the input has ended.
    return frames;
}

size_t SoxrResampler::readSamples(void* buffer, size_t nframes)
{
    const size_t frames = m_module.output(m_soxr.get(), buffer, nframes);
    m_position += frames;
    return frames;
}

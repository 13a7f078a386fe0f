/*
 * Pulls each block from the upstream as float32 straight into the caller's buffer, keeping rate
 * and channel count; m_scratch is lent to the conversion.
 */
#include "dsp/FloatConverter.h"

#include "core/SampleUtils.h"

FloatConverter::FloatConverter(const std::shared_ptr<ISource>& src)
    : FilterBase(src),
      m_format(util::pipelineFormat(src->getSampleFormat().mSampleRate, src->getSampleFormat().mChannelsPerFrame,
                                    32, true))
{
}

size_t FloatConverter::readSamples(void* buffer, size_t nframes)
{
    return readSamplesAsFloat(m_src.get(), &m_scratch, static_cast<float*>(buffer), nframes);
}

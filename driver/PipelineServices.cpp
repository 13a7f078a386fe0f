/*
 * Thin layer between the drivers and the stages that do the work: each function forwards to the
 * input factory, the filter chain, the channel mapper or the tag code. Input settings live in the
 * single InputFactory instance, so configureInputs has to run before the openInput calls it should
 * affect. The one stage implemented here is the float converter.
 */
#include "driver/PipelineServices.h"

#include "dsp/ChannelMapper.h"
#include "dsp/FilterChain.h"
#include "input/InputFactory.h"
#include "metadata/TagTransfer.h"
#include "core/FilterBase.h"
#include "core/SampleUtils.h"

#include <stdexcept>

namespace {

// Delivers its upstream as interleaved float32.
class FloatConverter : public FilterBase {
public:
    // The format is fixed at construction: the upstream's rate and channel count, with 32-bit
    // float samples.
    explicit FloatConverter(const std::shared_ptr<ISource>& src)
        : FilterBase(src),
          m_format(util::pipelineFormat(src->getSampleFormat().mSampleRate, src->getSampleFormat().mChannelsPerFrame,
                                        32, true))
    {
    }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_format; }
    // The buffer must have room for nframes times the channel count floats. m_scratch is kept as a
    // member so its storage can be reused between reads.
    size_t readSamples(void* buffer, size_t nframes) override
    {
        return readSamplesAsFloat(m_src.get(), &m_scratch, static_cast<float*>(buffer), nframes);
    }

private:
    AudioStreamBasicDescription m_format;
    std::vector<uint8_t> m_scratch;
};

} // namespace

void configureInputs(const AudioStreamBasicDescription& rawFormat, bool raw, bool ignoreLength, bool verbose)
{
    InputFactory& factory = InputFactory::instance();
    factory.m_raw_format = rawFormat;
    factory.m_raw = raw;
    factory.m_ignore_length = ignoreLength;
    factory.m_verbose = verbose;
}

std::shared_ptr<ISeekableSource> openInput(const std::wstring& path)
{
    return InputFactory::instance().open(path.c_str());
}

void clearInputCache()
{
    InputFactory::instance().m_cache.clear();
}

void setupFilterChain(const std::shared_ptr<ISource>& source, std::vector<std::shared_ptr<ISource>>& chain,
                      const Options& options)
{
    // The chain builder needs a seekable source; any other kind throws here, before the chain is
    // touched.
    auto seekable = std::dynamic_pointer_cast<ISeekableSource>(source);
    if (!seekable)
        throw std::runtime_error("setupFilterChain(): BUG");
    ::setupFilterChain(seekable, &chain, options);
}

std::shared_ptr<ISource> makeChannelMapper(const std::shared_ptr<ISource>& upstream,
                                           const std::vector<uint32_t>& order, uint32_t layoutTag)
{
    return std::make_shared<ChannelMapper>(upstream, order, 0, layoutTag);
}

// Hands on raw pointers; the caller's shared_ptrs keep both objects alive during the call.
void transferTags(const std::shared_ptr<ISource>& input, const std::shared_ptr<ISink>& sink,
                  const Options& options, const std::wstring& encoderDescription)
{
    ::transferTags(input.get(), sink.get(), options, encoderDescription);
}

std::shared_ptr<ISource> makeFloatConverter(const std::shared_ptr<ISource>& upstream)
{
    return std::make_shared<FloatConverter>(upstream);
}

#include "driver/PipelineServices.h"

#include "core/ChannelLayout.h"
#include "core/FilterBase.h"
#include "core/ITagParser.h"
#include "core/RawSource.h"
#include "core/SampleUtils.h"
#include "core/StringUtils.h"
#include "core/WaveSource.h"
#include "core/Win32.h"

#include <cstring>
#include <cwctype>
#include <map>
#include <stdexcept>

namespace {

struct InputState {
    AudioStreamBasicDescription rawFormat{};
    bool raw = false;
    bool ignoreLength = false;
    std::map<std::wstring, std::shared_ptr<ISeekableSource>> cache;
};

InputState& inputs()
{
    static InputState state;
    return state;
}

// Delivers its upstream as interleaved float32.
class FloatConverter : public FilterBase {
public:
    explicit FloatConverter(const std::shared_ptr<ISource>& src)
        : FilterBase(src),
          m_format(util::pipelineFormat(src->getSampleFormat().mSampleRate, src->getSampleFormat().mChannelsPerFrame,
                                        32, true))
    {
    }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_format; }
    size_t readSamples(void* buffer, size_t nframes) override
    {
        return readSamplesAsFloat(m_src.get(), &m_scratch, static_cast<float*>(buffer), nframes);
    }

private:
    AudioStreamBasicDescription m_format;
    std::vector<uint8_t> m_scratch;
};

class ChannelReorder : public FilterBase {
public:
    ChannelReorder(const std::shared_ptr<ISource>& src, const std::vector<uint32_t>& order, uint32_t layoutTag)
        : FilterBase(src), m_order(order)
    {
        AudioChannelLayout layout{};
        layout.mChannelLayoutTag = layoutTag;
        m_labels = chanmap::labelsFromLayout(&layout);
        if (m_labels.size() != order.size())
            m_labels.clear();
        for (uint32_t channel : order)
            if (channel < 1 || channel > order.size())
                throw std::runtime_error("Invalid channel mapping");
    }
    const ChannelLabels* getChannels() override
    {
        return m_labels.empty() ? m_src->getChannels() : &m_labels;
    }
    size_t readSamples(void* buffer, size_t nframes) override
    {
        size_t frames = m_src->readSamples(buffer, nframes);
        size_t channels = m_order.size();
        if (channels < 2 || isIdentity())
            return frames;
        size_t width = m_src->getSampleFormat().mBytesPerFrame / channels;
        uint8_t* bytes = static_cast<uint8_t*>(buffer);
        m_frame.resize(width * channels);
        for (size_t i = 0; i < frames; ++i) {
            uint8_t* frame = bytes + i * width * channels;
            std::memcpy(m_frame.data(), frame, m_frame.size());
            for (size_t c = 0; c < channels; ++c)
                std::memcpy(frame + c * width, m_frame.data() + (m_order[c] - 1) * width, width);
        }
        return frames;
    }

private:
    bool isIdentity() const
    {
        for (size_t i = 0; i < m_order.size(); ++i)
            if (m_order[i] != i + 1)
                return false;
        return true;
    }
    std::vector<uint32_t> m_order;
    ChannelLabels m_labels;
    std::vector<uint8_t> m_frame;
};

// Reports the labels of a WAVE channel mask (--chanmask) for its upstream's channels.
class ChannelRelabel : public FilterBase {
public:
    ChannelRelabel(const std::shared_ptr<ISource>& src, uint32_t mask)
        : FilterBase(src), m_labels(chanmap::labelsFromBitmap(mask))
    {
        if (m_labels.size() != src->getSampleFormat().mChannelsPerFrame)
            throw std::runtime_error("Channel mask doesn't match the number of channels");
    }
    const ChannelLabels* getChannels() override { return m_labels.empty() ? nullptr : &m_labels; }

private:
    ChannelLabels m_labels;
};

bool endsWithInsensitive(const std::wstring& text, const std::wstring& suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (wchar_t(std::towlower(text[text.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

} // namespace

void configureInputs(const AudioStreamBasicDescription& rawFormat, bool raw, bool ignoreLength)
{
    inputs().rawFormat = rawFormat;
    inputs().raw = raw;
    inputs().ignoreLength = ignoreLength;
}

std::shared_ptr<ISeekableSource> openInput(const std::wstring& path)
{
    InputState& state = inputs();
    auto cached = state.cache.find(path);
    if (cached != state.cache.end())
        return cached->second;
    std::shared_ptr<FILE> file = win32::fopen(path, L"rb");
    std::shared_ptr<ISeekableSource> source;
    if (state.raw) {
        source = std::make_shared<RawSource>(file, state.rawFormat);
    } else {
        if (endsWithInsensitive(path, L".avs"))
            throw std::runtime_error("Not available input file format");
        try {
            source = std::make_shared<WaveSource>(file, state.ignoreLength);
        } catch (const std::runtime_error&) {
            throw std::runtime_error("Not available input file format");
        }
    }
    state.cache[path] = source;
    return source;
}

void clearInputCache()
{
    inputs().cache.clear();
}

void setupFilterChain(const std::shared_ptr<ISource>& source, std::vector<std::shared_ptr<ISource>>& chain,
                      const Options& options)
{
    chain.push_back(source);
    if (options.chanmask > 0)
        chain.push_back(std::make_shared<ChannelRelabel>(chain.back(), uint32_t(options.chanmask)));
    const AudioStreamBasicDescription& format = source->getSampleFormat();
    bool aac = options.output_format == fourcc("aac ") || options.output_format == fourcc("aach");
    bool isFloat32 = (format.mFormatFlags & kAudioFormatFlagIsFloat) && format.mBitsPerChannel == 32;
    if (aac && !isFloat32)
        chain.push_back(std::make_shared<FloatConverter>(chain.back()));
}

std::shared_ptr<ISource> makeChannelMapper(const std::shared_ptr<ISource>& upstream,
                                           const std::vector<uint32_t>& order, uint32_t layoutTag)
{
    return std::make_shared<ChannelReorder>(upstream, order, layoutTag);
}

void transferTags(const std::shared_ptr<ISource>& input, const std::shared_ptr<ISink>& sink,
                  const Options& options, const std::wstring& encoderDescription)
{
    auto store = dynamic_cast<ITagStore*>(sink.get());
    if (!store)
        return;
    if (auto parser = dynamic_cast<ITagParser*>(input.get()))
        for (const auto& [key, value] : parser->getTags())
            store->setTag(key, value);
    std::wstring application = options.banner;
    if (!encoderDescription.empty())
        application += L", " + encoderDescription;
    store->setTag("encoding application", util::wideToUtf8(application));
}

std::shared_ptr<ISource> makeFloatConverter(const std::shared_ptr<ISource>& upstream)
{
    return std::make_shared<FloatConverter>(upstream);
}

/*
 * Chains its parts through m_index, the part being read, and m_position, the frame position in the
 * whole. addSource takes the format from the first part, sums the lengths and merges the tags;
 * addSourceAsChapter builds on it and records chapters. readSamples moves to the next part when
 * the current one delivers nothing, and seekTo finds the part by adding up lengths.
 */
#include "core/CompositeSource.h"

#include "core/StringUtils.h"

#include <cstring>
#include <stdexcept>

void CompositeSource::addSource(const std::shared_ptr<ISeekableSource>& part)
{
    const AudioStreamBasicDescription& format = part->getSampleFormat();
    if (m_sources.empty())
        m_asbd = format;
    else if (std::memcmp(&format, &m_asbd, sizeof m_asbd) != 0)
        throw std::runtime_error(
            "Concatenation of multiple inputs with different sample format is not supported");

    m_sources.push_back(part);

    uint64_t len = part->length();
    // Saturates at kUnknownLength instead of wrapping, so one part of unknown length makes the
    // total unknown.
    m_length = (len > kUnknownLength - m_length) ? kUnknownLength : m_length + len;

    if (auto parser = dynamic_cast<ITagParser*>(part.get())) {
        TagMap tags = parser->getTags();
        if (m_tags.empty()) {
            m_tags = std::move(tags);
        } else {
            // Keep a key only while no later part contradicts it.
            for (const auto& [key, value] : tags) {
                // Parts that agree on the album but not on the title keep the album and lose the
                // title. A key found only in a later part is not added to a map that already has
                // entries.
                auto it = m_tags.find(key);
                if (it != m_tags.end() && it->second != value)
                    m_tags.erase(it);
            }
        }
    }
}

void CompositeSource::addSourceAsChapter(const std::shared_ptr<ISeekableSource>& part,
                                         const std::wstring& name)
{
    addSource(part);
    if (auto chapters = dynamic_cast<IChapterParser*>(part.get())) {
        const auto& list = chapters->getChapters();
        if (!list.empty()) {
            // Chapters hold durations, not start times, so they can be appended without shifting.
            m_chapters.insert(m_chapters.end(), list.begin(), list.end());
            return;
        }
    }
    std::wstring title = name;
    if (auto parser = dynamic_cast<ITagParser*>(part.get())) {
        const TagMap& tags = parser->getTags();
        auto it = tags.find("title");
        if (it != tags.end())
            title = util::utf8ToWideLenient(it->second);
    }
    // Relies on addSource having set m_asbd: 88200 frames at 44100 Hz last 2.0 seconds.
    m_chapters.push_back({title, double(part->length()) / m_asbd.mSampleRate});
}

const ChannelLabels* CompositeSource::getChannels()
{
    for (const auto& part : m_sources)
        if (const ChannelLabels* labels = part->getChannels())
            return labels;
    return nullptr;
}

// A read never spans two parts, so it may return fewer frames than asked for although more follow;
// only 0 means the end.
size_t CompositeSource::readSamples(void* buffer, size_t nframes)
{
    while (m_index < m_sources.size()) {
        size_t n = m_sources[m_index]->readSamples(buffer, nframes);
        if (n > 0) {
            m_position += n;
            return n;
        }
        // An earlier seek or read may have left the next part somewhere in its middle.
        if (++m_index < m_sources.size())
            m_sources[m_index]->seekTo(0);
    }
    return 0;
}

bool CompositeSource::isSeekable()
{
    for (const auto& part : m_sources)
        if (!part->isSeekable())
            return false;
    return true;
}

void CompositeSource::seekTo(int64_t offset)
{
    if (offset < 0)
        throw std::runtime_error("Invalid seek offset");
    uint64_t target = uint64_t(offset);
    uint64_t begin = 0;
    for (uint32_t i = 0; i < m_sources.size(); ++i) {
        uint64_t len = m_sources[i]->length();
        // A part of unknown length covers everything from its start on.
        uint64_t end = len > kUnknownLength - begin ? kUnknownLength : begin + len;
        // With parts of 100 and 50 frames, offset 120 seeks the second part to 20, and 150, the
        // exact end, throws. A part of length zero is passed over.
        if (target >= begin && (target < end || end == kUnknownLength)) {
            m_index = i;
            m_sources[i]->seekTo(int64_t(target - begin));
            m_position = target;
            return;
        }
        begin = end;
    }
    throw std::runtime_error("Invalid seek offset");
}

// The reference may belong to the first part, whose own tags are returned when the merged map is
// empty.
const TagMap& CompositeSource::getTags()
{
    if (!m_tags.empty() || m_sources.empty())
        return m_tags;
    if (auto parser = dynamic_cast<ITagParser*>(m_sources.front().get()))
        return parser->getTags();
    return m_tags;
}

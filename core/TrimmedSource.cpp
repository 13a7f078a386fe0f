/*
 * Presents part of another source as a source of its own, with frames renumbered from 0 at
 * m_start. The constructor fixes the window, seekTo moves the inner source and m_position
 * together, and readSamples uses m_position to stop at the window's end. Because the constructor
 * does not seek, a caller has to seek to 0 before the first read if the inner source does not
 * already stand at m_start.
 */
#include "core/TrimmedSource.h"

#include "core/ChapterClipping.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

TrimmedSource::TrimmedSource(const std::shared_ptr<ISeekableSource>& src, uint64_t start,
                             uint64_t duration)
    : m_start(start), m_src(src)
{
    const char* outside = "Start/end offset exceeds length of input file";
    uint64_t total = m_src->length();
    if (total < start)
        throw std::runtime_error(outside);
    // With 1000 frames and a start of 200, an unknown duration gives 800, and a given duration of
    // 801 is rejected.
    if (duration == kUnknownLength) {
        m_duration = total == kUnknownLength ? kUnknownLength : total - start;
    } else {
        // Compared without forming start + duration, which may wrap.
        if (total != kUnknownLength && duration > total - start)
            throw std::runtime_error(outside);
        m_duration = duration;
    }
}

uint64_t TrimmedSource::getPosition()
{
    // Before the first seek the inner source may still stand in front of the window.
    uint64_t inner = m_src->getPosition();
    return inner > m_start ? inner - m_start : 0;
}

size_t TrimmedSource::readSamples(void* buffer, size_t nframes)
{
    if (m_position >= m_duration)
        return 0;
    // The minimum is taken in 64 bits and never exceeds nframes, so it fits size_t again. An
    // unknown duration is all ones and in practice sets no limit.
    nframes = size_t(std::min<uint64_t>(nframes, m_duration - m_position));
    if (nframes == 0)
        return 0;
    size_t n = m_src->readSamples(buffer, nframes);
    m_position += n;
    return n;
}

void TrimmedSource::seekTo(int64_t frame)
{
    // Keeps m_start + frame within int64_t. A frame behind the window is accepted; reads there
    // return 0.
    if (frame < 0 || uint64_t(frame) > uint64_t(std::numeric_limits<int64_t>::max()) - m_start)
        throw std::runtime_error("Invalid seek offset");
    m_src->seekTo(int64_t(m_start + uint64_t(frame)));
    m_position = uint64_t(frame);
}

const TagMap& TrimmedSource::getTags()
{
    if (auto parser = dynamic_cast<ITagParser*>(m_src.get()))
        return parser->getTags();
    return m_tags;
}

const std::vector<Chapter>& TrimmedSource::getChapters()
{
    m_chapters.clear();
    auto parser = dynamic_cast<IChapterParser*>(m_src.get());
    if (!parser)
        return m_chapters;
    const double rate = m_src->getSampleFormat().mSampleRate;
    const double window = m_duration == kUnknownLength ? std::numeric_limits<double>::infinity()
                                                       : double(m_duration) / rate;
    // Frames become seconds: at 44100 Hz a start of 44100 and a duration of 88200 become 1.0 and
    // 2.0. The list is rebuilt on each call, so earlier contents do not survive.
    m_chapters = windowChapterDurations(parser->getChapters(), double(m_start) / rate, window);
    return m_chapters;
}

// A window of frames of another seekable source, with the source's tags and its chapters cut to
// the window.
#pragma once

#include "core/ISource.h"
#include "core/ITagParser.h"

#include <memory>
#include <vector>

class TrimmedSource : public ISeekableSource, public ITagParser, public IChapterParser {
public:
    // duration kUnknownLength runs the window to the end of src. Throws when the window does not
    // lie inside a source of known length. src is not moved until the first seekTo.
    TrimmedSource(const std::shared_ptr<ISeekableSource>& src, uint64_t start, uint64_t duration);

    uint64_t length() override { return m_duration; }
    const AudioStreamBasicDescription& getSampleFormat() override
    {
        return m_src->getSampleFormat();
    }
    const ChannelLabels* getChannels() override { return m_src->getChannels(); }
    uint64_t getPosition() override;
    size_t readSamples(void* buffer, size_t nframes) override;
    bool isSeekable() override { return m_src->isSeekable(); }
    void seekTo(int64_t frame) override;

    const TagMap& getTags() override;
    // The source's chapters shifted by the start and clipped to the window; those wholly outside
    // it are left out.
    const std::vector<Chapter>& getChapters() override;

private:
    uint64_t m_start;
    uint64_t m_duration;
    uint64_t m_position = 0;
    std::shared_ptr<ISeekableSource> m_src;
    TagMap m_tags;
    std::vector<Chapter> m_chapters;
};

// Several seekable sources of one sample format played one after another as one stream, with
// their tags merged and, for parts added as chapters, one chapter per part.
#pragma once

#include "core/ISource.h"
#include "core/ITagParser.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CompositeSource : public ISeekableSource, public ITagParser, public IChapterParser {
public:
    CompositeSource() = default;

    // Appends a part. A part whose format differs from the first part's in any byte throws and
    // leaves the composite unchanged.
    void addSource(const std::shared_ptr<ISeekableSource>& part);
    // Appends a part and records its chapters: the part's own chapter list when it has one,
    // else one chapter titled by the part's "title" tag, or by name, lasting the part's length.
    void addSourceAsChapter(const std::shared_ptr<ISeekableSource>& part, const std::wstring& name);

    uint64_t length() override { return m_length; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    // The first layout among the parts: a part of silence in front (a delay) has none of its own
    // and must not hide the layout of the audio behind it.
    const ChannelLabels* getChannels() override;
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override;
    bool isSeekable() override;
    void seekTo(int64_t offset) override;

    const TagMap& getTags() override;
    const std::vector<Chapter>& getChapters() override { return m_chapters; }
    // For a composite that only pads one source (silence in front of it): that source's
    // chapters, moved to where it plays.
    void setChapters(std::vector<Chapter> chapters) { m_chapters = std::move(chapters); }

private:
    uint32_t m_index = 0;
    uint64_t m_position = 0;
    uint64_t m_length = 0;
    std::vector<std::shared_ptr<ISeekableSource>> m_sources;

public:
    // Open to the code that assembles a composite: a cuesheet track replaces the merged tags
    // with the track's own after adding its pieces.
    TagMap m_tags;

private:
    std::vector<Chapter> m_chapters;
    AudioStreamBasicDescription m_asbd{};
};

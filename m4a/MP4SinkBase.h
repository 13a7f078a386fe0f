// Common base of the M4A outputs: owns the output stream and the MP4 file object, lays down the
// file skeleton (ftyp, a free reserve, the media data header) when constructed, collects tags,
// chapters and artwork during the encode, writes them in one pass at the end, tracks the peak
// bit rate of the audio track and finishes the file.
//
// The encode driver calls, in this order: the derived constructor; setTag / addArtwork /
// setChapters; writeSamples per packet; setGaplessInfo (AAC); writeTags; updateMaxBitrate(true);
// the esds bit rates; then close() (the file is finished behind the media data), or the
// moov-first optimise pass with MP4Optimizer::finish() and then close().
#pragma once

#include "core/Chapter.h"
#include "core/ISink.h"
#include "core/TagMap.h"
#include "core/ArtworkChapterStore.h"
#include "mp4kit/mp4file.h"
#include "platform/toolbox/api/AudioToolbox.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace mp4kit::impl {
class MP4Atom;
class MP4BytesProperty;
}

// The tag transfer finds the artwork and chapter side by casting to IArtworkChapterStore.
class MP4SinkBase : public ITagStore, public IArtworkChapterStore {
public:
    ~MP4SinkBase() override;
    MP4SinkBase(const MP4SinkBase&) = delete;
    MP4SinkBase& operator=(const MP4SinkBase&) = delete;

    // Stores the value (any bytes) under the key; written by writeTags.
    void setTag(const std::string& key, const std::string& value) override;
    // Chapters, items and artwork into the movie. Call once, after the last packet.
    virtual void writeTags();

    void addArtwork(const std::vector<uint8_t>& image) override { m_artworks.push_back(image); }
    // Chapters with their durations in seconds.
    void setChapters(const std::vector<Chapter>& chapters) override { m_chapters = chapters; }
    const std::vector<Chapter>& chapters() const { return m_chapters; }
    // Priming and valid frames in the audio track's time scale; the remainder follows from them.
    void setGaplessInfo(const AudioFilePacketTableInfo& info);

    // Raises m_max_bitrate to the bit rate of the last second of media when it is higher. The
    // sinks call it after every packet; the final call also counts a file shorter than a second.
    // The last second is kept as a sliding window, so each packet is looked up once.
    void updateMaxBitrate(bool final);

    // Finishes the file behind the media data (ftyp, free, mdat, moov, free) and flushes the
    // stream; a write error of any kind is thrown here. Runs once. After the optimise pass the
    // file object has no file left, and close only marks the sink closed.
    void close();

    // The stream the sink writes to (the temporary file when optimising).
    const std::shared_ptr<FILE>& outputStream() const { return m_output; }
    const std::wstring& outputPath() const { return m_path; }

    // Read and written directly by the encode driver and the optimise pass.
    std::wstring m_path;
    std::shared_ptr<FILE> m_output;
    mp4kit::impl::MP4File m_mp4file;
    uint32_t m_track_id = 0;
    bool m_closed = false;
    uint32_t m_priming = 0;
    int64_t m_valid_frames = 0;
    TagMap m_tags;
    std::vector<Chapter> m_chapters;
    std::vector<std::vector<uint8_t>> m_artworks;
    uint32_t m_max_bitrate = 0;

private:
    struct WindowedSample {
        uint32_t duration;
        uint32_t bytes;
    };
    // The shortest run of latest samples that lasts a second (all of them while shorter).
    std::deque<WindowedSample> m_rateWindow;
    uint32_t m_windowDuration = 0;
    uint32_t m_windowBytes = 0;
    uint32_t m_windowedSamples = 0; // samples of the track taken into the window so far

protected:
    // temp: write into an anonymous temporary file that the optimise pass copies into the output.
    MP4SinkBase(const std::wstring& path, bool temp);

    // "moov.trak[i].<rest>" for the audio track.
    std::string trackPath(const char* rest);

private:
    void writeChapters();
    void writeItems();

    using ItemSetter = void (MP4SinkBase::*)(const char* name, const std::string& value);
    struct IlstItemSetter {
        uint32_t fcc;
        ItemSetter setter;
    };
    static const IlstItemSetter kIlstItemSetters[50];

    void setTextItem(const char* name, const std::string& value);
    void setTrackNumber(const char* name, const std::string& value);
    void setDiskNumber(const char* name, const std::string& value);
    void storeNumberPair(const char* name, const std::string& value, bool trailingPad);
    void setGenre(const char* name, const std::string& value);
    void setInt8Item(const char* name, const std::string& value);
    void setInt16Item(const char* name, const std::string& value);
    void setInt32Item(const char* name, const std::string& value);
    void setInt64Item(const char* name, const std::string& value);
    void setMediaKind(const char* name, const std::string& value);
    void setContentRating(const char* name, const std::string& value);
    void setAccountKind(const char* name, const std::string& value);
    void setStorefront(const char* name, const std::string& value);
    void storeItem(const char* name, uint8_t typeCode, const uint8_t* data, size_t size);
};

namespace util {

// The data atom of item name ("moov.udta.meta.ilst.<name>.data"), created with the given type
// code (and the item list's handler marked "appl") when missing; null when it cannot be made.
mp4kit::impl::MP4Atom* findOrCreateIlstData(mp4kit::impl::MP4File& file, const char* name, uint8_t typeCode);

// 0 when the property's first value has exactly the bytes of value.
int compareBytesProperty(mp4kit::impl::MP4BytesProperty* property, const std::string& value);

} // namespace util

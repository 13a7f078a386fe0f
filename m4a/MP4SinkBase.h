// Common base of the M4A outputs: owns the output stream and the MP4 file object, lays down the
// file skeleton (ftyp, a free reserve, the media data header) when constructed, collects tags,
// chapters and artwork during the encode, writes them in one pass at the end, tracks the peak
// bit rate of the audio track and finishes the file.
//
// The encode driver calls, in this order: the derived constructor; setTag / addArtwork /
// setChapters; writeSamples per packet; setGaplessInfo (AAC); writeTags; then finishOutput,
// which writes the decoder configuration's bit rates and either finishes the file behind the
// media data or runs the moov-first optimise pass. The MP4 library stays behind this interface:
// its errors leave as std::runtime_error.
#pragma once

#include "core/ArtworkChapterStore.h"
#include "core/Chapter.h"
#include "core/ISink.h"
#include "core/TagMap.h"
#include "platform/toolbox/api/AudioToolbox.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace mp4kit::impl {
class MP4File;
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

    // The end of the encode, after writeTags: the final peak bit rate and averageKbps go into
    // the decoder configuration of an AAC track; then, with optimize (the sink must write a
    // temporary file), the movie is copied moov-first into outputName; then the file is closed.
    void finishOutput(double averageKbps, bool optimize, const std::wstring& outputName, bool verbose);

    // Finishes the file behind the media data (ftyp, free, mdat, moov, free) and flushes the
    // stream; a write error of any kind is thrown here. Runs once. After the optimise pass the
    // file object has no file left, and close only marks the sink closed.
    void close();

    // The highest bit rate of any second of the audio track so far.
    uint32_t maxBitrate() const { return m_max_bitrate; }

private:
    std::wstring m_path;            // "lorv.int" for the temporary file
    std::shared_ptr<FILE> m_output; // the stream the sink writes to (the temporary file when optimising)
    std::unique_ptr<mp4kit::impl::MP4File> m_file_object;

protected:
    // The derived sinks build and fill the audio track.
    mp4kit::impl::MP4File& m_mp4file; // *m_file_object
    uint32_t m_track_id = 0;
    uint32_t m_priming = 0;
    int64_t m_valid_frames = 0;

private:
    bool m_closed = false;
    TagMap m_tags;
    std::vector<Chapter> m_chapters;
    std::vector<std::vector<uint8_t>> m_artworks;
    uint32_t m_max_bitrate = 0;

    // The moov-first pass (m4a/MP4OptimizePass.h) moves the file object onto the output.
    friend void optimizeMP4File(MP4SinkBase& sink, const std::wstring& outputName, bool verbose);
    // Tests look at the file object and the output.
    friend struct MP4SinkInspector;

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
    // The maximum and average bit rates of the track's decoder configuration; ALAC tracks have
    // none.
    void setDecoderBitrates(double averageKbps);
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

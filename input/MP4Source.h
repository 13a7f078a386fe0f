// Input of MP4 and M4A files (and QuickTime movies of the same layout): the first audio track,
// decoded packet by packet (AAC and HE-AAC, MPEG audio layers I-III, ALAC), with its item-list
// tags, its chapters and the gapless edit windows of the edit list or the iTunSMPB tag.
#pragma once

#include "coreaudio/CoreAudioPacketDecoder.h"
#include "core/DamageReport.h"
#include "core/FIFO.h"
#include "core/ISource.h"
#include "core/ITagParser.h"
#include "mp4kit/mp4file.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace mp4kit::impl {
class MP4Track;
}

class MP4Source : public ISeekableSource, public ITagParser, public IPacketFeeder, public IChapterParser {
public:
    // A stretch of the decoded track: media time scale while the windows are built, output
    // frames afterwards.
    struct EditWindow {
        int64_t start;
        int64_t length;
    };

    // Throws std::runtime_error when the file is not an MP4 file or its audio cannot be decoded.
    // name is the file's name for the warning about damaged packets.
    explicit MP4Source(const std::shared_ptr<FILE>& fp, const std::wstring& name = {});
    ~MP4Source() override = default;

    uint64_t length() override;
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return m_chanmap.empty() ? nullptr : &m_chanmap; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override;
    bool isSeekable() override;
    void seekTo(int64_t frame) override;

    const TagMap& getTags() override { return m_tags; }
    const std::vector<Chapter>& getChapters() override { return m_chapters; }

    bool feedPacket(std::vector<uint8_t>* packet) override;

    const std::vector<EditWindow>& editWindows() const { return m_edits; }
    const AudioStreamBasicDescription& inputFormat() const { return m_iasbd; }

private:
    void open();
    void setupAAC();
    // Decodes the first packets with probe and takes the richer reading the decoder finds.
    void settleReading(const std::shared_ptr<CoreAudioPacketDecoder>& probe, const std::vector<uint8_t>& cookie);
    void setupMPEG();
    void setupALAC();
    void setupFLAC();
    void readTags();
    void readChapters();
    bool readChapterTrack();
    void readNeroChapters();
    void buildEditWindows();
    // coarse: the movie time scale is below the media time scale.
    void readEditList(bool coarse);
    void finishEditWindows();
    size_t readDecoded(void* buffer, size_t nframes);
    void seekInWindows(uint64_t pos);

    mp4kit::impl::MP4Track* track();
    uint32_t sampleCount();
    // Frames of output that sample id (1-based) decodes to.
    uint32_t sampleFrames(uint32_t sampleId);
    // The window that holds output frame pos, and pos's offset into it; past the end, the
    // number of windows and the offset from the start of the last one.
    size_t windowAt(uint64_t pos, int64_t* offset) const;
    std::string trackPath(const char* rest);

    uint32_t m_track_id = 0;
    uint64_t m_position = 0;
    int64_t m_decode_position = 0;
    uint64_t m_next_sample = 0;
    uint32_t m_skip_frames = 0;
    std::shared_ptr<IPacketDecoder> m_decoder;
    TagMap m_tags;
    std::vector<Chapter> m_chapters;
    ChannelLabels m_chanmap;
    std::shared_ptr<FILE> m_fp;
    mp4kit::impl::MP4File m_mp4file;
    std::vector<EditWindow> m_edits;
    util::FIFO<uint8_t> m_fifo{256, 1};
    AudioStreamBasicDescription m_iasbd{};
    AudioStreamBasicDescription m_asbd{};
    double m_rate_ratio = 1.0;
    // Packets the decoder reported damaged: counted as they show, logged once at the end.
    uint32_t m_damaged_seen = 0;
    DamageReport m_damage;
};

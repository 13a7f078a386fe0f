// WavPack files (with the correction file beside them) through the run-time WavPack library:
// PCM in the format of the stored RIFF header when the file keeps one, APE items as tags and
// the front cover. Blocks that fail their check and a stream shorter than the header's total are
// logged once per file (see DamageReport.h).
#pragma once

#include "core/DamageReport.h"
#include "core/ITagParser.h"
#include "core/ISource.h"
#include "input/DecoderModules.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class WavpackSource : public ISeekableSource, public ITagParser {
public:
    // Opens the file by name (and name + "c" as the correction file when it exists).
    explicit WavpackSource(const std::wstring& path);
    ~WavpackSource() override;

    uint64_t length() override { return m_length; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return m_chanmap.empty() ? nullptr : &m_chanmap; }
    uint64_t getPosition() override;
    size_t readSamples(void* buffer, size_t nframes) override;
    bool isSeekable() override;
    void seekTo(int64_t frame) override;
    const TagMap& getTags() override { return m_tags; }

private:
    bool readStoredFormat();
    void deriveFormat();
    void readTags();
    size_t readSamples16(void* buffer, size_t nframes);
    size_t readSamples32(void* buffer, size_t nframes);

    uint64_t m_length = 0;
    std::shared_ptr<WavpackContext> m_context;
    std::shared_ptr<FILE> m_fp;
    std::shared_ptr<FILE> m_wvc_fp;
    ChannelLabels m_chanmap;
    TagMap m_tags;
    std::vector<uint8_t> m_scratch;
    size_t (WavpackSource::*m_reader)(void*, size_t) = &WavpackSource::readSamples32;
    AudioStreamBasicDescription m_asbd{};
    WavpackModule& m_module;
    int m_errors = 0;  // the library's count of damaged blocks when last asked
    DamageReport m_damage;
};

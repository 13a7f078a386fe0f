// TAK files, decoded by the TAK library loaded at run time, as integer PCM in 32-bit containers.
// Tags come from the file's APE tag.
#pragma once

#include "core/ISource.h"
#include "core/ITagParser.h"
#include "input/DecoderModules.h"

#include <cstdio>
#include <memory>
#include <vector>

class TakSource : public ISeekableSource, public ITagParser {
public:
    // Reads the stream information through the file's descriptor; throws std::runtime_error
    // when the library is missing or the file is not TAK.
    explicit TakSource(const std::shared_ptr<FILE>& fp);
    TakSource(const std::shared_ptr<FILE>& fp, TakModule& module);

    uint64_t length() override { return m_length; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return m_chanmap.empty() ? nullptr : &m_chanmap; }
    uint64_t getPosition() override;
    size_t readSamples(void* buffer, size_t nframes) override;
    bool isSeekable() override;
    void seekTo(int64_t frame) override;
    const TagMap& getTags() override { return m_tags; }

private:
    static void staticDamageCallback(void* self, void* damage);
    // Raises the error that the damage callback recorded during the last library call.
    void checkDamage();
    void readTags();

    int32_t m_block_size = 0;
    uint64_t m_length = 0;
    std::shared_ptr<void> m_decoder;
    std::shared_ptr<FILE> m_fp;
    ChannelLabels m_chanmap;
    TagMap m_tags;
    std::vector<uint8_t> m_buffer;
    AudioStreamBasicDescription m_asbd{};
    TakModule& m_module;
    bool m_damaged = false;
};

// Reader of RIFF/WAVE and RF64 files: integer PCM, IEEE float and WAVE_FORMAT_EXTENSIBLE, from
// disk files and from pipes. Samples are delivered in the pipeline's PCM layout. Data shorter
// than the header's size is read as far as it goes and logged once (see DamageReport.h).
#pragma once

#include "core/ChannelLabels.h"
#include "core/DamageReport.h"
#include "core/ISource.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class WaveSource : public ISeekableSource {
public:
    // Parses the header from the file's current position and leaves the file at the first sample
    // byte. With ignoreLength the data size of the header is not trusted: the length comes from
    // the file size (disk files) or is unknown (pipes). The length of a disk file is never more
    // than its data holds. name is the file's name for the warnings.
    WaveSource(std::shared_ptr<FILE> file, bool ignoreLength, const std::wstring& name = {});
    ~WaveSource() override;

    uint64_t length() override { return m_length; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override
    {
        return m_channels.empty() ? nullptr : &m_channels;
    }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override;
    bool isSeekable() override;
    void seekTo(int64_t frame) override;

private:
    // The steps of the constructor, in order. readFileHeader says whether the file is RF64 and
    // returns the data size of its ds64 chunk (0 for RIFF).
    uint64_t readFileHeader(bool* isRf64);
    void readFormat();
    // The WAVE_FORMAT_EXTENSIBLE part of the fmt chunk: the valid bits, the channel mask and
    // whether the sub-format is float.
    uint32_t readExtensibleFormat(uint32_t fmtSize, uint16_t channels, uint16_t bits, bool* isFloat);
    void setSampleFormat(uint32_t sampleRate, uint16_t channels, uint32_t validBits, bool isFloat,
                         uint16_t blockAlign);
    // Skips to the data chunk and sets the length in frames and the data position.
    void findData(bool rf64, uint64_t rf64DataSize, bool ignoreLength);

    uint32_t readChunkHeader(uint32_t* size);
    void skip(uint64_t n);
    void readExactly(void* buffer, size_t size);
    uint16_t read16();
    uint32_t read32();
    uint64_t read64();
    int fd() const;

    bool m_seekable;
    uint32_t m_block_align = 0;
    int64_t m_data_pos = 0;
    uint64_t m_position = 0;
    uint64_t m_length = kUnknownLength;
    std::shared_ptr<FILE> m_fp;
    ChannelLabels m_channels;
    std::vector<uint8_t> m_buffer;
    AudioStreamBasicDescription m_asbd{};
    // The length the header announces when it is to be checked against the data; else unknown.
    uint64_t m_announced = kUnknownLength;
    DamageReport m_damage;
};

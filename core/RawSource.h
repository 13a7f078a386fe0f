// Reader of headerless PCM in a format the user gives: signed or unsigned integers of 1 to 32
// bits, 32 or 64-bit floats, either byte order. Samples are delivered in the pipeline's PCM
// layout (little-endian, signed, left-justified in 32-bit containers, floats packed).
#pragma once

#include "core/ISource.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class RawSource : public ISeekableSource {
public:
    // The whole file is sample data from offset 0; the file is not positioned here.
    RawSource(const std::shared_ptr<FILE>& file, const AudioStreamBasicDescription& rawFormat);
    ~RawSource() override;

    uint64_t length() override { return m_length; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_output_asbd; }
    const ChannelLabels* getChannels() override { return nullptr; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override;
    bool isSeekable() override;
    void seekTo(int64_t frame) override;

private:
    int fd() const;
    void swapByteOrder(size_t nsamples);

    uint64_t m_length = kUnknownLength;
    uint64_t m_position = 0;
    std::shared_ptr<FILE> m_fp;
    std::vector<uint8_t> m_buffer;
    AudioStreamBasicDescription m_asbd;
    AudioStreamBasicDescription m_output_asbd{};
};

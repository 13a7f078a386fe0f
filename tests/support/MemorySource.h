// An in-memory seekable source for the filter tests: fixed format, optional labels, samples
// given as raw bytes of the pipeline layout.
#pragma once

#include "core/ISource.h"
#include "core/SampleUtils.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace testsupport {

// Holds the samples as bytes and a read position in frames; mBytesPerFrame converts between the
// two.
class MemorySource : public ISeekableSource {
public:
    MemorySource(const AudioStreamBasicDescription& asbd, std::vector<uint8_t> bytes,
                 ChannelLabels labels = {}, bool seekable = true)
        : m_asbd(asbd), m_bytes(std::move(bytes)), m_labels(std::move(labels)),
          m_seekable(seekable)
    {
    }
    // Whole frames only: trailing bytes that do not fill a frame are not counted.
    uint64_t length() override { return m_bytes.size() / m_asbd.mBytesPerFrame; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return m_labels.empty() ? nullptr : &m_labels; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override
    {
        // Clamps the request to what is left: with 5 frames, position 3 and a request for 4, it
        // gives 2. At the end it gives 0, which is what stops readAll. The subtraction is
        // unsigned, so the position must not exceed length().
        size_t n = std::min<uint64_t>(nframes, length() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position * m_asbd.mBytesPerFrame,
                    n * m_asbd.mBytesPerFrame);
        m_position += n;
        return n;
    }
    bool isSeekable() override { return m_seekable; }
    // Moves whatever m_seekable says and does no range check; the caller keeps frame within 0 to
    // length().
    void seekTo(int64_t frame) override { m_position = uint64_t(frame); }

private:
    AudioStreamBasicDescription m_asbd;
    std::vector<uint8_t> m_bytes;
    ChannelLabels m_labels;
    bool m_seekable;
    uint64_t m_position = 0;
};

template <typename T> std::vector<uint8_t> toBytes(const std::vector<T>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * sizeof(T));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

template <typename T>
std::shared_ptr<MemorySource> makeSource(unsigned channels, unsigned bits, bool isFloat,
                                         const std::vector<T>& samples, ChannelLabels labels = {},
                                         double rate = 44100)
{
    // T must be as wide as a sample of the format, as float is for 32 bits, or the frame count
    // comes out wrong.
    return std::make_shared<MemorySource>(util::pipelineFormat(rate, channels, bits, isFloat),
                                          toBytes(samples), std::move(labels));
}

// Reads everything from src as samples of type T.
template <typename T> std::vector<T> readAll(ISource& src, size_t block = 1000)
{
    const unsigned channels = src.getSampleFormat().mChannelsPerFrame;
    // block counts frames, so the buffer needs block * channels samples; after a short read only
    // the n * channels fresh ones are appended.
    std::vector<T> out, buf(block * channels);
    while (size_t n = src.readSamples(buf.data(), block))
        out.insert(out.end(), buf.begin(), buf.begin() + n * channels);
    return out;
}

} // namespace testsupport

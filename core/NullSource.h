// Digital silence without end, in a format borrowed from another stream.
#pragma once

#include "core/ISource.h"

#include <cstring>

// A read is never short and never returns 0 for a nonzero request, so the caller has to bound the
// total itself.
class NullSource : public ISeekableSource {
public:
    explicit NullSource(const AudioStreamBasicDescription& format) : m_asbd(format) {}

    uint64_t length() override { return kUnknownLength; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return nullptr; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override
    {
        // Zero bytes mean silence in signed integer and float formats alike.
        std::memset(buffer, 0, nframes * m_asbd.mBytesPerFrame);
        m_position += nframes;
        return nframes;
    }
    bool isSeekable() override { return true; }
    // Only the counter moves, since every position holds the same silence.
    void seekTo(int64_t frame) override { m_position = uint64_t(frame); }

private:
    AudioStreamBasicDescription m_asbd;
    uint64_t m_position = 0;
};

// MPEG audio layer I-III frames to interleaved float PCM. The decoder library emits a frame's
// samples only once it has seen the next frame's header; a queue keeps the output in step, so a
// stream of n packets decodes to the sum of their frame lengths, frame 0 first. Packets that do
// not decode leave silence of their length at the end, never a shift.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

struct mpg123_handle_struct;

namespace toolbox::decoders {

class MpegPacketDecoder {
public:
    MpegPacketDecoder(unsigned channels, long sampleRate);
    ~MpegPacketDecoder();
    MpegPacketDecoder(const MpegPacketDecoder&) = delete;
    MpegPacketDecoder& operator=(const MpegPacketDecoder&) = delete;

    bool ok() const { return m_handle != nullptr; }

    // Feeds one frame; appends to out what became available.
    void decode(const uint8_t* data, uint32_t size, std::vector<float>& out);
    // End of the stream: appends the rest, padded with silence to the frames announced.
    void flush(std::vector<float>& out);
    void reset();

    // Samples per frame from a frame header, 0 when it is not one.
    static unsigned frameSamples(const uint8_t* data, uint32_t size);

private:
    void open();
    void drain(std::vector<float>& out);

    mpg123_handle_struct* m_handle = nullptr;
    unsigned m_channels;
    long m_rate;
    uint64_t m_announced = 0;  // frames the packets fed so far hold
    uint64_t m_delivered = 0;
    std::vector<float> m_buffer;
};

} // namespace toolbox::decoders

// MPEG audio layer I-III frames to interleaved float PCM. The decoder library emits a frame's
// samples only once it has seen the next frame's header, so output is matched to packets in
// order: a stream of n packets decodes to the sum of their frame lengths, frame 0 first. A packet
// that is not a whole, well-formed frame of the stream is not fed to the library at all and
// decodes to silence of its length in its place, so a damaged packet never shifts later audio.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

struct mpg123_handle_struct;

namespace toolbox::decoders {

class MpegPacketDecoder {
public:
    MpegPacketDecoder(unsigned channels, long sampleRate, unsigned framesPerPacket);
    ~MpegPacketDecoder();
    MpegPacketDecoder(const MpegPacketDecoder&) = delete;
    MpegPacketDecoder& operator=(const MpegPacketDecoder&) = delete;

    // Feeds one frame; appends to out what became available.
    void decode(const uint8_t* data, uint32_t size, std::vector<float>& out);
    // End of the stream: appends the rest, padded with silence to the frames the packets hold.
    void flush(std::vector<float>& out);
    void reset();

private:
    struct Segment {
        uint32_t frames;     // frames this packet stands for
        uint32_t delivered;  // frames of it already written out
        bool silent;         // not fed to the library
    };

    void open();
    void drain(std::vector<float>& out);
    void emitSilentSegments(std::vector<float>& out);

    mpg123_handle_struct* m_handle = nullptr;
    unsigned m_channels;
    long m_rate;
    unsigned m_framesPerPacket;
    unsigned m_layer = 0;  // of the first good frame
    std::deque<Segment> m_segments;
    std::vector<float> m_buffer;
};

} // namespace toolbox::decoders

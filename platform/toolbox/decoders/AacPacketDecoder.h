// AAC access units to interleaved float PCM, sample-aligned: the decoder library's own output
// delay (SBR) is dropped at the start and recovered by a flush at the end, so that a stream of
// n packets decodes to exactly n × frame length frames, frame 0 being the encoder's frame 0.
#pragma once

#include <cstdint>
#include <vector>

struct AAC_DECODER_INSTANCE;

namespace toolbox::decoders {

class AacPacketDecoder {
public:
    // channels: the output channel count (2 for a parametric-stereo stream).
    AacPacketDecoder(unsigned channels, unsigned frameLength);
    ~AacPacketDecoder();
    AacPacketDecoder(const AacPacketDecoder&) = delete;
    AacPacketDecoder& operator=(const AacPacketDecoder&) = delete;

    // The AudioSpecificConfig. False when the decoder library refuses it.
    bool configure(const std::vector<uint8_t>& audioSpecificConfig);
    bool configured() const { return m_configured; }

    // Decodes one access unit and appends its frames to out (frame length frames; silence for a
    // packet that does not decode).
    void decode(const uint8_t* data, uint32_t size, std::vector<float>& out);
    // At the end of the stream: appends the frames still held back by the delay compensation.
    void flush(std::vector<float>& out);
    // Starts a new stream (seek): drops history and re-arms the delay compensation.
    void reset();

    unsigned frameLength() const { return m_frameLength; }

private:
    void open();
    void appendFrames(const int16_t* pcm, unsigned frames, unsigned channels, std::vector<float>& out);

    AAC_DECODER_INSTANCE* m_handle = nullptr;
    unsigned m_channels;
    unsigned m_frameLength;
    std::vector<uint8_t> m_asc;
    bool m_configured = false;
    uint64_t m_decodedFrames = 0;  // frames the library produced since the start or reset
    uint32_t m_skip = 0;           // frames of delay still to drop
    bool m_delayKnown = false;
    uint32_t m_delay = 0;
    std::vector<int16_t> m_pcm;
    std::vector<unsigned> m_order;  // output channel c comes from library channel m_order[c]
};

} // namespace toolbox::decoders

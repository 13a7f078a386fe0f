// AAC access units to interleaved float PCM, sample-aligned: the decoder library's own output
// delay (SBR) is dropped at the start and recovered by a flush at the end, so that a stream of
// n packets decodes to exactly n × frame length frames, frame 0 being the encoder's frame 0.
#pragma once

#include <cstdint>
#include <vector>

struct AAC_DECODER_INSTANCE;
struct soxr;

namespace toolbox::decoders {

class AacPacketDecoder {
public:
    // channels: the output channel count (2 for a parametric-stereo stream). outputRate: the rate
    // the stream was declared with. A stream declared at its core rate that turns out to carry
    // SBR (signalled only inside the stream) is brought back to that rate, so that it still
    // decodes to frameLength frames a packet at the declared rate.
    AacPacketDecoder(unsigned channels, unsigned frameLength, unsigned outputRate);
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
    // Output of the library at twice the declared rate goes through the halving resampler.
    void appendWide(const int16_t* pcm, unsigned frames, unsigned channels, std::vector<float>& out);
    void appendWideSilence(unsigned frames, std::vector<float>& out);
    void halve(std::vector<float>& out);
    void finishHalving(std::vector<float>& out);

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
    unsigned m_outputRate;
    bool m_halving = false;       // the library decodes at twice the declared rate
    soxr* m_halver = nullptr;
    std::vector<float> m_wide;    // library output waiting to be halved
    uint64_t m_wideFrames = 0;    // frames fed to the halver
    uint64_t m_halvedFrames = 0;  // frames it gave back
    std::vector<unsigned> m_order;  // output channel c comes from library channel m_order[c]
};

} // namespace toolbox::decoders

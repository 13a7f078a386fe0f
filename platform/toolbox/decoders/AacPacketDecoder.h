// AAC access units (LC, and with SBR and parametric stereo) to interleaved float PCM,
// sample-aligned: the SBR decoder's own output delay is dropped at the start and recovered at
// the end from one silent access unit, so that a stream of n packets decodes to exactly
// n × frame length frames, frame 0 being the encoder's frame 0.
#pragma once

#include "platform/toolbox/decoders/LibavAacSession.h"

#include <cstdint>
#include <vector>

namespace toolbox::decoders {

class AacPacketDecoder {
public:
    // channels: the output channel count (2 for a parametric-stereo stream). frameLength and
    // outputRate: what the stream was declared with. coreOnly: the stream was declared as plain
    // AAC at its core rate; SBR found inside it is then left out, so that it still decodes to
    // frameLength frames a packet at the declared rate.
    AacPacketDecoder(unsigned channels, unsigned frameLength, unsigned outputRate, bool coreOnly);
    ~AacPacketDecoder();
    AacPacketDecoder(const AacPacketDecoder&) = delete;
    AacPacketDecoder& operator=(const AacPacketDecoder&) = delete;

    // The AudioSpecificConfig. False when the decoder library refuses it.
    bool configure(const std::vector<uint8_t>& audioSpecificConfig);
    bool configured() const { return m_session.isOpen(); }

    // Decodes one access unit and appends its frames to out (frame length frames; silence for a
    // packet that does not decode).
    void decode(const uint8_t* data, uint32_t size, std::vector<float>& out);
    // At the end of the stream: appends the frames still held back by the delay compensation.
    void flush(std::vector<float>& out);
    // Starts a new stream (seek): drops history and re-arms the delay compensation.
    void reset();

    unsigned frameLength() const { return m_frameLength; }
    // The packets the library could not decode (each replaced by silence) since the decoder was
    // made; a reset does not clear the count.
    uint32_t damagedPackets() const { return m_damaged; }

private:
    bool open();
    // Sends one access unit; true when it gave a frame of the declared rate (in m_frame).
    // *refused: the library gave no frame at all.
    bool decodeUnit(const uint8_t* data, uint32_t size, bool* refused = nullptr);
    void appendFrame(unsigned from, unsigned frames, std::vector<float>& out);
    void appendSilence(unsigned frames, std::vector<float>& out);
    void mapChannels();

    LibavAacSession m_session;
    const AVFrame* m_frame = nullptr;  // the frame decodeUnit gave
    unsigned m_channels;
    unsigned m_frameLength;
    unsigned m_outputRate;
    bool m_coreOnly;
    unsigned m_coreRate = 0;
    std::vector<uint8_t> m_asc;      // as given
    std::vector<uint8_t> m_config;   // as handed to the library
    std::vector<uint8_t> m_silence;  // an access unit of silence for the configuration; may be empty
    bool m_delayKnown = false;
    uint32_t m_delay = 0;           // frames of library delay in this stream
    uint32_t m_skip = 0;            // of which still to drop
    std::vector<unsigned> m_order;  // output channel c comes from library channel m_order[c]
    uint64_t m_layoutKey = ~uint64_t(0);
    uint32_t m_damaged = 0;
};

} // namespace toolbox::decoders

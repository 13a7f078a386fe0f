// Lossless encoder: one packet of up to 4096 frames at a time.
#pragma once

#include "platform/toolbox/alac/AlacAnalysis.h"
#include "platform/toolbox/alac/AlacConfig.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace alac {

class Encoder {
public:
    // channels 1..8, bitDepth 16, 20, 24 or 32.
    Encoder(unsigned channels, unsigned bitDepth, uint32_t sampleRate);

    const Config& config() const { return m_config; }
    uint32_t maxPacketBytes() const { return m_config.maxFrameBytes; }

    // input: frames × channels interleaved samples, left-justified in 32-bit containers (the top
    // bitDepth bits carry the sample). frames in 1..4096. Writes at most maxPacketBytes() bytes
    // to out and returns the packet size.
    size_t encodePacket(const int32_t* input, uint32_t frames, uint8_t* out);

private:
    struct ChannelPlan {
        PredictorChoice predictor;
        int32_t* samples;    // the values the predictor sees (after shift and stereo mixing)
        int32_t* residuals;
    };

    void encodeElement(class BitWriter& out, ElementType type, unsigned instance, unsigned firstChannel,
                       unsigned channels, const int32_t* input, uint32_t frames);
    void writeVerbatim(class BitWriter& out, ElementType type, unsigned instance, unsigned firstChannel,
                       unsigned channels, const int32_t* input, uint32_t frames);
    void chooseStereoMix(const int32_t* l, const int32_t* r, uint32_t frames, int* mixRes);

    Config m_config;
    unsigned m_channels;
    unsigned m_bytesShifted;
    PredictorDesigner m_designer;
    std::vector<int32_t> m_samples;     // 2 channels × 4096: the element's predictor input
    std::vector<int32_t> m_residuals;   // 2 × 4096
    std::vector<uint32_t> m_lowBits;    // 2 × 4096: bits shifted out below the predictor's range
    std::vector<uint8_t> m_scratch;     // compressed element before it is known to be smaller
};

} // namespace alac

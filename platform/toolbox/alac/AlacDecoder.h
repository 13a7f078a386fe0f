// Lossless decoder: one packet at a time into interleaved, left-justified 32-bit samples.
#pragma once

#include "platform/toolbox/alac/AlacConfig.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace alac {

class Decoder {
public:
    // False for a configuration the decoder cannot serve.
    bool configure(const Config& config);
    const Config& config() const { return m_config; }

    // out must hold config().frameLength × numChannels samples. On success *frames receives the
    // packet's frame count. False for a damaged packet; out then holds nothing of value.
    bool decodePacket(const uint8_t* data, size_t size, int32_t* out, uint32_t* frames);

private:
    bool decodeElement(class BitReader& in, unsigned channels, unsigned firstChannel, int32_t* out,
                       uint32_t* frames);

    Config m_config;
    bool m_configured = false;
    std::vector<int32_t> m_residuals;  // 2 × frameLength
    std::vector<int32_t> m_samples;    // 2 × frameLength
    std::vector<uint32_t> m_lowBits;   // 2 × frameLength
};

} // namespace alac

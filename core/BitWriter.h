// MSB-first bit writer for ADTS headers and decoder configurations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct BitWriter {
    std::vector<uint8_t> m_buffer;
    uint32_t m_bytePos = 0; // index of the byte being filled
    uint32_t m_bitPos = 0;  // bits already used in that byte (0-7)

    // Appends the low nbits (0-32) bits of value, most significant first.
    void put(uint32_t value, uint32_t nbits);
};

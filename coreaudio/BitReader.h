// MSB-first bit reader over a byte range; reading past the end throws the given text, or, once
// readZerosPastEnd() is called, yields zero bits and remembers that it ran out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size, std::string overrunMessage)
        : m_data(data), m_size(size), m_message(std::move(overrunMessage))
    {
    }
    // Up to 32 bits, most significant first.
    uint32_t get(unsigned nbits)
    {
        if (nbits > remaining()) {
            if (!m_zeroFill)
                throw std::runtime_error(m_message);
            m_ranOut = true;
            const unsigned have = unsigned(remaining());
            return have ? get(have) << (nbits - have) : 0;
        }
        uint32_t value = 0;
        for (unsigned i = 0; i < nbits; ++i, ++m_pos)
            value = (value << 1) | ((m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1);
        return value;
    }
    void skip(unsigned nbits) { (void)get(nbits > 32 ? 32 : nbits), nbits > 32 ? skip(nbits - 32) : void(); }
    void byteAlign() { m_pos = (m_pos + 7) & ~size_t(7); if (m_pos > m_size * 8) m_pos = m_size * 8; }
    size_t remaining() const { return m_size * 8 - m_pos; }
    size_t position() const { return m_pos; }
    void readZerosPastEnd() { m_zeroFill = true; }
    bool ranOut() const { return m_ranOut; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    std::string m_message;
    bool m_zeroFill = false;
    bool m_ranOut = false;
};

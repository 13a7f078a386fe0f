// Bit-level reading and writing, most significant bit first, as MPEG headers and configurations
// are laid out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolbox {

// Reads bits from a byte range; past the end it yields zeros and ok() turns false.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit BitReader(const std::vector<uint8_t>& d) : BitReader(d.data(), d.size()) {}

    // Up to 32 bits.
    uint32_t get(unsigned n)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++m_pos)
            v = v << 1 | (m_pos < m_size * 8 ? (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u : 0u);
        return v;
    }
    void byteAlign() { m_pos = (m_pos + 7) / 8 * 8; }
    bool ok() const { return m_pos <= m_size * 8; }
    size_t pos() const { return m_pos; }
    size_t left() const { return m_size * 8 > m_pos ? m_size * 8 - m_pos : 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Appends bits to a byte vector.
class BitWriter {
public:
    void put(uint32_t v, unsigned n)
    {
        for (unsigned i = n; i-- > 0; ++m_pos) {
            if (m_pos % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t(((v >> i) & 1) << (7 - m_pos % 8));
        }
    }
    void byteAlign() { m_pos = (m_pos + 7) / 8 * 8; }
    size_t pos() const { return m_pos; }

    std::vector<uint8_t> bytes;

private:
    size_t m_pos = 0;
};

} // namespace toolbox

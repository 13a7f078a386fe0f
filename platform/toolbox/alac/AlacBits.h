// Big-endian, most-significant-bit-first bit writer and reader for the lossless codec's packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace alac {

// Writes into a caller buffer that is large enough for the worst case (the encoder sizes it).
class BitWriter {
public:
    BitWriter(uint8_t* out, size_t capacity) : m_out(out), m_capacity(capacity) {}

    // n in 0..32
    void put(uint32_t value, unsigned n)
    {
        if (n == 0)
            return;
        putFitting(uint32_t(value & ((uint64_t(1) << n) - 1)), n);
    }
    // n in 1..32, value below 2^n: the coder's hot path, which has its values in range already.
    void putFitting(uint32_t value, unsigned n)
    {
        m_acc = (m_acc << n) | value;
        m_bits += n;
        if (m_bits >= 32) {
            m_bits -= 32;
            const uint32_t word = uint32_t(m_acc >> m_bits);
            if (m_pos + 4 <= m_capacity) {
                const uint32_t be = __builtin_bswap32(word);
                std::memcpy(m_out + m_pos, &be, 4);
            } else {
                for (int i = 0; i < 4; ++i)
                    if (m_pos + i < m_capacity)
                        m_out[m_pos + i] = uint8_t(word >> (24 - 8 * i));
            }
            m_pos += 4;
        }
    }
    // Pads with zero bits to the next byte boundary and writes out what is pending.
    void align()
    {
        if (m_bits & 7)
            put(0, 8 - (m_bits & 7));
        while (m_bits >= 8) {
            m_bits -= 8;
            if (m_pos < m_capacity)
                m_out[m_pos] = uint8_t(m_acc >> m_bits);
            ++m_pos;
        }
    }
    size_t bitCount() const { return m_pos * 8 + m_bits; }
    size_t byteCount() const { return m_pos + (m_bits + 7) / 8; }
    bool overflowed() const { return m_pos > m_capacity; }

private:
    uint8_t* m_out;
    size_t m_capacity;
    size_t m_pos = 0;
    uint64_t m_acc = 0;
    unsigned m_bits = 0;
};

// Reads from a bounded buffer; reading past its end yields zero bits and sets overrun(), which
// the decoder checks before trusting a result.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // The next 32 bits without consuming them.
    uint32_t peek32() const
    {
        size_t byte = m_pos >> 3;
        uint64_t w = 0;
        if (byte + 8 <= m_size) {
            std::memcpy(&w, m_data + byte, 8);
            w = __builtin_bswap64(w);
        } else {
            for (int i = 0; i < 8; ++i)
                w = (w << 8) | (byte + i < m_size ? m_data[byte + i] : 0);
        }
        return uint32_t((w << (m_pos & 7)) >> 32);
    }
    // n in 0..32
    uint32_t get(unsigned n)
    {
        if (n == 0)
            return 0;
        uint32_t v = peek32() >> (32 - n);
        skip(n);
        return v;
    }
    int32_t getSigned(unsigned n)
    {
        if (n == 0)
            return 0;
        uint32_t v = get(n);
        return int32_t(v << (32 - n)) >> (32 - n);
    }
    void skip(size_t n) { m_pos += n; }
    void alignToByte() { m_pos = (m_pos + 7) & ~size_t(7); }
    size_t position() const { return m_pos; }
    bool overrun() const { return m_pos > m_size * 8; }
    size_t bitsLeft() const { return overrun() ? 0 : m_size * 8 - m_pos; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

inline int32_t signExtend(int32_t v, unsigned bits)
{
    const unsigned s = 32 - bits;
    return int32_t(uint32_t(v) << s) >> s;
}

} // namespace alac

/*
 * Packs bit fields into a growing byte buffer, splitting a value wherever it crosses a byte
 * boundary.
 */
#include "core/BitWriter.h"

void BitWriter::put(uint32_t value, uint32_t nbits)
{
    if (nbits > 32)
        nbits = 32;
    uint64_t v = value; // 64-bit so that shifts by 32 stay defined
    while (nbits > 0) {
        if (m_buffer.size() <= m_bytePos)
            m_buffer.resize(size_t(m_bytePos) + 1, 0);
        uint32_t room = 8 - m_bitPos;
        uint32_t k = nbits < room ? nbits : room;
        // With 4 bits of the byte used, putting 0xABC as 12 bits writes 0xA here first, then 0xBC
        // into the next byte.
        uint32_t bits = uint32_t((v >> (nbits - k)) & ((1u << k) - 1));
        uint32_t shift = room - k;
        uint8_t mask = uint8_t(((1u << k) - 1) << shift);
        uint8_t& byte = m_buffer[m_bytePos];
        byte = uint8_t((byte & ~mask) | (bits << shift));
        m_bitPos += k;
        nbits -= k;
        if (m_bitPos == 8) {
            ++m_bytePos;
            m_bitPos = 0;
        }
    }
}

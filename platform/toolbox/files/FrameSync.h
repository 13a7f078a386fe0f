#pragma once
// Pieces the elementary-stream parsers share: the check that claims a file of self-framing frames
// and a most-significant-bit-first reader over a byte vector.
#include "platform/toolbox/files/AudioFileModel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolbox::files {

// True when the frames from start look like a stream: the first three frames parse, keep the
// fields in Header::fixed and lie whole before end (the file's size, or where trailing tags
// begin); a shorter stream must end exactly there. first receives the first frame's header.
template <size_t HeaderBytes, class Header>
bool claimFrameStream(const ByteReader& in, SInt64 start, SInt64 end, bool (*readHeader)(const uint8_t*, Header*),
                      Header* first)
{
    const SInt64 size = end;
    SInt64 pos = start;
    unsigned consistent = 0;
    for (; consistent < 3 && pos < size; ++consistent) {
        uint8_t h[HeaderBytes];
        Header a;
        if (in.readAt(pos, h, HeaderBytes) != kAudio_NoError || !readHeader(h, &a) ||
            (consistent && a.fixed != first->fixed) || SInt64(a.frameBytes) > size - pos)
            return false;
        if (!consistent)
            *first = a;
        pos += a.frameBytes;
    }
    return consistent != 0 && (consistent >= 3 || pos == size);
}

// Reads bits most significant first; past the end it yields zeros and ok() turns false.
class BitCursor {
public:
    explicit BitCursor(const std::vector<uint8_t>& d) : m_data(d) {}
    bool ok() const { return m_pos <= m_data.size() * 8; }
    size_t pos() const { return m_pos; }
    size_t left() const { return m_data.size() * 8 - m_pos; }
    uint32_t get(unsigned n)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++m_pos)
            v = v << 1 | (m_pos < m_data.size() * 8 ? (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1 : 0);
        return v;
    }

private:
    const std::vector<uint8_t>& m_data;
    size_t m_pos = 0;
};

} // namespace toolbox::files

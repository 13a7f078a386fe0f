/*
 * Builds and reads the nested descriptors of an AAC cookie. Writing computes the sizes from the
 * innermost descriptor outwards, because a length precedes its content. Reading steps into tags 3
 * and 4 by skipping just their own fields, passes over unknown tags whole, and stops at the first
 * tag 5.
 */
#include "platform/toolbox/engine/Esds.h"

namespace toolbox {

namespace {

// Seven bits per byte, high bit set on all but the last: 300 becomes 0x80 0x80 0x82 0x2C. Holds
// lengths below 2^28.
void putLength4(std::vector<uint8_t>& out, uint32_t n)
{
    out.push_back(uint8_t(0x80 | ((n >> 21) & 0x7F)));
    out.push_back(uint8_t(0x80 | ((n >> 14) & 0x7F)));
    out.push_back(uint8_t(0x80 | ((n >> 7) & 0x7F)));
    out.push_back(uint8_t(n & 0x7F));
}

void putBE(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Reads a descriptor header at p; false when it runs past end.
bool readHeader(const uint8_t*& p, const uint8_t* end, uint8_t* tag, uint32_t* length)
{
    if (end - p < 2)
        return false;
    *tag = *p++;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (p == end)
            return false;
        uint8_t b = *p++;
        n = (n << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            *length = n;
            return true;
        }
    }
    // The fourth length byte still announced another one.
    return false;
}

} // namespace

std::vector<uint8_t> makeEsdsCookie(const std::vector<uint8_t>& asc, uint32_t bufferSize, uint32_t maxBitrate,
                                    uint32_t avgBitrate)
{
    // Each 5 is a tag plus four length bytes, and 13 the fixed decoder-config fields (1 + 1 + 3 +
    // 4 + 4). A two-byte configuration gives 7, 20 and an ES length of 34, so 39 bytes in all.
    const uint32_t decSpecific = 5 + uint32_t(asc.size());
    const uint32_t decConfig = 13 + decSpecific;
    const uint32_t slConfig = 5 + 1;
    const uint32_t es = 3 + 5 + decConfig + slConfig;
    std::vector<uint8_t> out;
    out.reserve(5 + es);
    out.push_back(3);
    putLength4(out, es);
    putBE(out, 0, 2);  // ES_ID
    out.push_back(0);  // flags
    out.push_back(4);
    putLength4(out, decConfig);
    out.push_back(0x40);  // MPEG-4 audio
    out.push_back(0x15);  // audio stream, upstream 0, reserved 1
    putBE(out, bufferSize & 0xFFFFFF, 3);
    putBE(out, maxBitrate, 4);
    putBE(out, avgBitrate, 4);
    out.push_back(5);
    putLength4(out, uint32_t(asc.size()));
    out.insert(out.end(), asc.begin(), asc.end());
    out.push_back(6);
    putLength4(out, 1);
    out.push_back(2);
    return out;
}

bool extractAudioSpecificConfig(const uint8_t* data, size_t size, std::vector<uint8_t>* asc)
{
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    if (size == 0)
        return false;
    if (*p != 3 && *p != 4) {
        asc->assign(data, end);
        return true;
    }
    while (end - p >= 2) {
        uint8_t tag;
        uint32_t length;
        // A length beyond the remaining bytes is refused here, which keeps the copy for tag 5
        // inside the data.
        if (!readHeader(p, end, &tag, &length) || length > size_t(end - p))
            return false;
        if (tag == 3) {
            if (length < 3)
                return false;
            // ES_ID, then flags with optional fields we never write.
            uint8_t flags = p[2];
            p += 3;
            if (flags & 0x80)
                p += 2;
            if (flags & 0x40) {
                // The optional string starts with its own length byte, which must exist before it
                // is read.
                if (p >= end)
                    return false;
                p += 1 + *p;
            }
            if (flags & 0x20)
                p += 2;
            if (p > end)
                return false;
        } else if (tag == 4) {
            if (length < 13)
                return false;
            // Moves past the fixed fields only, so the next turn reads the descriptor nested
            // inside.
            p += 13;
        } else if (tag == 5) {
            asc->assign(p, p + length);
            return true;
        } else {
            p += length;
        }
    }
    return false;
}

} // namespace toolbox

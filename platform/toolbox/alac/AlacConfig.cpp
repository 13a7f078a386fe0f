/*
 * Writes and reads the decoder configuration as big-endian bytes, splits a channel count into
 * packet elements, and bounds the size of a packet. writeCookie and parseCookie mirror each other
 * through fixed byte offsets, so a field moved in one has to move in the other. A parsed
 * configuration reaches the caller once it has passed the range check. The functions share no
 * state.
 */
#include "platform/toolbox/alac/AlacConfig.h"

#include <cstring>

namespace alac {
namespace {

void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool plausible(const Config& c)
{
    return (c.bitDepth == 16 || c.bitDepth == 20 || c.bitDepth == 24 || c.bitDepth == 32) &&
           c.numChannels >= 1 && c.numChannels <= kMaxChannels && c.frameLength > 0 &&
           c.frameLength <= 65536 && c.kb > 0 && c.kb <= 32;
}

} // namespace

std::vector<uint8_t> writeCookie(const Config& c, uint32_t layoutTag)
{
    std::vector<uint8_t> v;
    put32(v, c.frameLength);
    v.push_back(c.compatibleVersion);
    v.push_back(c.bitDepth);
    v.push_back(c.pb);
    v.push_back(c.mb);
    v.push_back(c.kb);
    v.push_back(c.numChannels);
    v.push_back(uint8_t(c.maxRun >> 8));
    v.push_back(uint8_t(c.maxRun));
    put32(v, c.maxFrameBytes);
    put32(v, c.avgBitRate);
    put32(v, c.sampleRate);
    if (layoutTag != 0) {
        // The box counts its own length: six 32-bit words make 24 bytes. The tag lands 12 bytes
        // into it, where parseCookie looks.
        put32(v, 24);
        v.insert(v.end(), {'c', 'h', 'a', 'n'});
        put32(v, 0);  // version and flags
        put32(v, layoutTag);
        put32(v, 0);  // channel bitmap
        put32(v, 0);  // channel descriptions
    }
    return v;
}

bool parseCookie(const uint8_t* data, size_t size, Config* config, uint32_t* layoutTag)
{
    // Cleared ahead of the checks, so a rejected cookie reports tag 0 too.
    if (layoutTag)
        *layoutTag = 0;
    if (!data)
        return false;
    // Skip the wrappers: [size 'frma' 'alac'] then [size 'alac' version/flags].
    if (size >= 12 && std::memcmp(data + 4, "frma", 4) == 0) {
        data += 12;
        size -= 12;
    }
    if (size >= 12 && std::memcmp(data + 4, "alac", 4) == 0) {
        data += 12;
        size -= 12;
    }
    if (size < kConfigSize)
        return false;
    Config c;
    c.frameLength = get32(data);
    c.compatibleVersion = data[4];
    c.bitDepth = data[5];
    c.pb = data[6];
    c.mb = data[7];
    c.kb = data[8];
    c.numChannels = data[9];
    c.maxRun = uint16_t(data[10] << 8 | data[11]);
    c.maxFrameBytes = get32(data + 12);
    c.avgBitRate = get32(data + 16);
    c.sampleRate = get32(data + 20);
    if (!plausible(c))
        return false;
    *config = c;
    if (layoutTag && size >= kConfigSize + 24 && std::memcmp(data + kConfigSize + 4, "chan", 4) == 0)
        *layoutTag = get32(data + kConfigSize + 12);
    return true;
}

// The element widths add up to the channel count: 7 gives 1+2+2+1+1. A count outside 1..8 gives an
// empty map, over which the encoder's loop does nothing.
ElementMap elementsFor(unsigned channels)
{
    switch (channels) {
    case 1: return {1, {kSCE}};
    case 2: return {1, {kCPE}};
    case 3: return {2, {kSCE, kCPE}};
    case 4: return {3, {kSCE, kCPE, kSCE}};
    case 5: return {3, {kSCE, kCPE, kCPE}};
    case 6: return {4, {kSCE, kCPE, kCPE, kLFE}};
    case 7: return {5, {kSCE, kCPE, kCPE, kSCE, kLFE}};
    case 8: return {5, {kSCE, kCPE, kCPE, kCPE, kLFE}};
    default: return {0, {}};
    }
}

uint32_t maxPacketBytes(unsigned channels, unsigned bitDepth, uint32_t frames)
{
    // Per element: 3+4+12+1+2+1 header bits and a 32-bit frame count; samples verbatim; the end tag.
    const uint64_t bits = uint64_t(frames) * channels * bitDepth + kMaxChannels * (23 + 32) + 3;
    // Rounds up to whole bytes: two 16-bit channels of 4096 frames take 131072 + 440 + 3 = 131515
    // bits, hence 16440 bytes.
    return uint32_t((bits + 7) / 8);
}

} // namespace alac

// Minimal CAF reading and writing for tests: packets of a compressed stream with their magic
// cookie and packet table, so an independent tool can decode what we encode and the other way
// round.
#pragma once

#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace testcaf {

// Input of write() and output of read(). The three frame counts split up what the packets decode
// to: three packets of 1024 give 3072 frames, so with 2112 of priming, 960 remain for valid frames
// and remainder together.
struct Stream {
    double sampleRate = 44100;
    uint32_t formatId = 0;
    uint32_t formatFlags = 0;
    uint32_t framesPerPacket = 0;
    uint32_t channels = 0;
    std::vector<uint8_t> cookie;
    std::vector<std::vector<uint8_t>> packets;
    int64_t validFrames = 0;
    int32_t priming = 0;
    int32_t remainder = 0;
};

// Appends the low `bytes` bytes of x, most significant first, as CAF requires: 0x1234 in 2 bytes
// gives 0x12, 0x34.
inline void put(std::vector<uint8_t>& v, uint64_t x, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        v.push_back(uint8_t(x >> (8 * i)));
}
// Inverse of put(). The result is not sign-extended, so signed 4-byte fields must be cast through
// int32_t. The caller ensures that the bytes exist.
inline uint64_t get(const uint8_t* p, int bytes)
{
    uint64_t x = 0;
    for (int i = 0; i < bytes; ++i)
        x = x << 8 | p[i];
    return x;
}
// The size field counts the body alone, not the 12 bytes of type and size before it.
inline void chunk(std::vector<uint8_t>& f, const char* type, const std::vector<uint8_t>& body)
{
    f.insert(f.end(), type, type + 4);
    put(f, body.size(), 8);
    f.insert(f.end(), body.begin(), body.end());
}

inline bool write(const std::string& path, const Stream& s)
{
    std::vector<uint8_t> f = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
    std::vector<uint8_t> desc;
    uint64_t rateBits;
    // The double's bit pattern is moved into an integer so that put() can store it big-endian.
    std::memcpy(&rateBits, &s.sampleRate, 8);
    put(desc, rateBits, 8);
    put(desc, s.formatId, 4);
    put(desc, s.formatFlags, 4);
    // Zero bytes per packet marks packets of varying size, which is why the packet table is
    // needed; the last zero, bits per channel, marks compressed data.
    put(desc, 0, 4);
    put(desc, s.framesPerPacket, 4);
    put(desc, s.channels, 4);
    put(desc, 0, 4);
    chunk(f, "desc", desc);
    chunk(f, "kuki", s.cookie);
    std::vector<uint8_t> pakt;
    put(pakt, s.packets.size(), 8);
    put(pakt, uint64_t(s.validFrames), 8);
    put(pakt, uint32_t(s.priming), 4);
    put(pakt, uint32_t(s.remainder), 4);
    for (const auto& p : s.packets) {
        uint64_t n = p.size();
        // Ten groups of 7 bits hold any 64-bit size.
        uint8_t groups[10];
        int g = 0;
        // Groups come out lowest first and are written in reverse, with the high bit set on all
        // but the last: 300 splits into 44 and 2 and is stored as 0x82, 0x2C. The do-while gives
        // an empty packet its one zero byte.
        do {
            groups[g++] = n & 0x7F;
            n >>= 7;
        } while (n);
        while (g--)
            pakt.push_back(uint8_t(groups[g] | (g ? 0x80 : 0)));
    }
    chunk(f, "pakt", pakt);
    // The data chunk opens with a 4-byte edit count, which its size includes; read() skips it.
    std::vector<uint8_t> data = {0, 0, 0, 0};
    for (const auto& p : s.packets)
        data.insert(data.end(), p.begin(), p.end());
    chunk(f, "data", data);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    return bool(out);
}

// Pass a fresh Stream: packets are appended, and fields whose chunk is absent keep their old
// values.
inline bool read(const std::string& path, Stream* s)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < 8 || std::memcmp(f.data(), "caff", 4) != 0)
        return false;
    size_t pos = 8;
    // Sizes and data are gathered separately and joined after the loop, so the two chunks may come
    // in either order.
    std::vector<uint64_t> sizes;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    while (pos + 12 <= f.size()) {
        const char* type = reinterpret_cast<const char*>(&f[pos]);
        int64_t size = int64_t(get(&f[pos + 4], 8));
        pos += 12;
        // CAF allows a data size of -1, meaning that the chunk runs to the end of the file.
        if (size < 0)
            size = int64_t(f.size() - pos);
        if (pos + size_t(size) > f.size())
            return false;
        const uint8_t* b = &f[pos];
        if (!std::memcmp(type, "desc", 4)) {
            uint64_t rateBits = get(b, 8);
            std::memcpy(&s->sampleRate, &rateBits, 8);
            s->formatId = uint32_t(get(b + 8, 4));
            s->formatFlags = uint32_t(get(b + 12, 4));
            s->framesPerPacket = uint32_t(get(b + 20, 4));
            s->channels = uint32_t(get(b + 24, 4));
        } else if (!std::memcmp(type, "kuki", 4)) {
            s->cookie.assign(b, b + size);
        } else if (!std::memcmp(type, "pakt", 4)) {
            const uint64_t count = get(b, 8);
            s->validFrames = int64_t(get(b + 8, 8));
            s->priming = int32_t(get(b + 16, 4));
            s->remainder = int32_t(get(b + 20, 4));
            // Entries start after the 24-byte header: 8 + 8 + 4 + 4.
            size_t p = 24;
            for (uint64_t i = 0; i < count && p < size_t(size); ++i) {
                uint64_t n = 0;
                while (p < size_t(size)) {
                    const uint8_t c = b[p++];
                    n = n << 7 | (c & 0x7F);
                    if (!(c & 0x80))
                        break;
                }
                sizes.push_back(n);
            }
        } else if (!std::memcmp(type, "data", 4)) {
            data = b + 4;
            dataSize = size_t(size) - 4;
        }
        pos += size_t(size);
    }
    if (!data)
        return false;
    size_t off = 0;
    for (uint64_t n : sizes) {
        if (off + n > dataSize)
            return false;
        s->packets.emplace_back(data + off, data + off + n);
        off += n;
    }
    return true;
}

} // namespace testcaf

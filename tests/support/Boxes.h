// An ISO base media box walker of the tests' own: it shares no code with the MP4 library, so it
// checks the bytes the program writes independently.
#pragma once

#include "tests/support/Files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

struct Box {
    std::string type;
    uint64_t offset = 0; // of the header
    uint64_t size = 0;   // whole box
    uint64_t header = 8;
    const uint8_t* body = nullptr;
    uint64_t bodySize() const { return size - header; }
    Bytes bytes() const { return Bytes(body, body + bodySize()); }
};

// Boxes laid one after another in [data, data + size); base is the file offset of data.
std::vector<Box> boxes(const uint8_t* data, uint64_t size, uint64_t base = 0);

// The boxes inside a container (meta, stsd and sample entries skip their own fields first).
std::vector<Box> children(const Box& box);

// All boxes at a dotted path ("moov.trak.mdia"); "trak[1]" picks the second of that type.
std::vector<Box> findAll(const Bytes& file, const std::string& path);
bool has(const Bytes& file, const std::string& path);
// The first box at the path; a test failure (and an empty box) when there is none.
Box find(const Bytes& file, const std::string& path);

// The types of the top-level boxes, in file order.
std::vector<std::string> topLevel(const Bytes& file);

} // namespace testsupport

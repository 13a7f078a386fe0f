// Helpers of the tests of the file readers and writers: C streams on files and on pipes through
// a shell command, a byte-level builder of hand-made headers, and little-endian field readers,
// beside whole files in and out (Files.h).
#pragma once

#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

inline std::shared_ptr<FILE> openFile(const std::string& path, const char* mode)
{
    FILE* fp = std::fopen(path.c_str(), mode);
    EXPECT_NE(fp, nullptr) << path;
    return std::shared_ptr<FILE>(fp, [](FILE* f) {
        if (f)
            std::fclose(f);
    });
}

// A pipe to or from a shell command ("r": we read what it writes, "w": it reads what we write).
inline std::shared_ptr<FILE> openPipe(const std::string& command, const char* mode)
{
    FILE* fp = popen(command.c_str(), mode);
    EXPECT_NE(fp, nullptr) << command;
    return std::shared_ptr<FILE>(fp, [](FILE* f) {
        if (f)
            pclose(f);
    });
}

// Feeds a file's bytes through a pipe, so the reader sees a stream that cannot seek.
inline std::shared_ptr<FILE> pipeFrom(const std::string& path)
{
    return openPipe("cat " + quote(path), "r");
}

// Little-endian byte writer for hand-made headers.
class ByteWriter {
public:
    ByteWriter& tag(const char* s)
    {
        for (int i = 0; i < 4; ++i)
            m_b.push_back(uint8_t(s[i]));
        return *this;
    }
    ByteWriter& u8(uint8_t v)
    {
        m_b.push_back(v);
        return *this;
    }
    ByteWriter& u16(uint16_t v) { return le(v, 2); }
    ByteWriter& u32(uint32_t v) { return le(v, 4); }
    ByteWriter& u64(uint64_t v) { return le(v, 8); }
    ByteWriter& be16(uint16_t v) { return be(v, 2); }
    ByteWriter& be32(uint32_t v) { return be(v, 4); }
    ByteWriter& raw(const std::vector<uint8_t>& v)
    {
        m_b.insert(m_b.end(), v.begin(), v.end());
        return *this;
    }
    ByteWriter& raw(const void* p, size_t n)
    {
        auto c = static_cast<const uint8_t*>(p);
        m_b.insert(m_b.end(), c, c + n);
        return *this;
    }
    ByteWriter& zeros(size_t n)
    {
        m_b.insert(m_b.end(), n, 0);
        return *this;
    }
    const std::vector<uint8_t>& data() const { return m_b; }
    size_t size() const { return m_b.size(); }

private:
    ByteWriter& le(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            m_b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    ByteWriter& be(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            m_b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> m_b;
};

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

inline uint64_t le64(const std::vector<uint8_t>& b, size_t at)
{
    return uint64_t(le32(b, at)) | uint64_t(le32(b, at + 4)) << 32;
}

inline std::string fourcc(const std::vector<uint8_t>& b, size_t at)
{
    return std::string(b.begin() + long(at), b.begin() + long(at) + 4);
}

} // namespace testsupport

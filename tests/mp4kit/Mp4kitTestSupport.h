#pragma once
// Shared helpers of the MP4 library tests: an in-memory stream behind the callbacks table, an
// owner atom for properties and descriptors, and a way to catch the library's exceptions.

#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"
#include "mp4kit/mp4property_owner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mp4test {

using Bytes = std::vector<uint8_t>;

// A growable byte stream served through MP4IOCallbacks.
struct MemoryStream {
    Bytes data;
    int64_t pos = 0;
    bool failSize = false;
    bool failWrites = false;

    static const MP4IOCallbacks& callbacks(bool withTruncate = true)
    {
        static const MP4IOCallbacks full = {size, seek, read, write, truncate};
        static const MP4IOCallbacks noTruncate = {size, seek, read, write, nullptr};
        return withTruncate ? full : noTruncate;
    }

    static int64_t size(void* h)
    {
        auto* s = static_cast<MemoryStream*>(h);
        return s->failSize ? -1 : int64_t(s->data.size());
    }
    static int seek(void* h, int64_t p)
    {
        if (p < 0)
            return 1;
        static_cast<MemoryStream*>(h)->pos = p;
        return 0;
    }
    static int read(void* h, void* buf, int64_t n, int64_t* nin)
    {
        auto* s = static_cast<MemoryStream*>(h);
        int64_t avail = std::max<int64_t>(0, int64_t(s->data.size()) - s->pos);
        int64_t k = std::min(n, avail);
        if (k > 0)
            memcpy(buf, s->data.data() + s->pos, size_t(k));
        s->pos += k;
        *nin = k;
        return 0;
    }
    static int write(void* h, const void* buf, int64_t n, int64_t* nout)
    {
        auto* s = static_cast<MemoryStream*>(h);
        if (s->failWrites)
            return 1;
        if (s->pos + n > int64_t(s->data.size()))
            s->data.resize(size_t(s->pos + n));
        memcpy(s->data.data() + s->pos, buf, size_t(n));
        s->pos += n;
        *nout = n;
        return 0;
    }
    static int truncate(void* h, int64_t n)
    {
        static_cast<MemoryStream*>(h)->data.resize(size_t(n));
        return 0;
    }
};

// An MP4File opened over a MemoryStream, with an atom to own properties.
struct Fixture : mp4kit::impl::MP4PropertyOwner {
    MemoryStream stream;
    mp4kit::impl::MP4File file;
    std::string type = "test";

    explicit Fixture(Bytes initial = {}, int32_t mode = 3)
    {
        stream.data = std::move(initial);
        file.Open("ignored", mode, &MemoryStream::callbacks(), &stream);
    }

    mp4kit::impl::MP4File& GetOwnerFile() override { return file; }
    const char* GetOwnerType() const override { return type.c_str(); }
    mp4kit::impl::MP4PropertyOwner* GetOwnerParent() const override { return nullptr; }

    // Bytes written so far.
    const Bytes& written() const { return stream.data; }
    uint64_t pos() { return file.GetPosition(); }
};

// Runs fn and returns the message of the library exception it throws ("" when none); frees it.
inline std::string thrownMessage(const std::function<void()>& fn, int* errnum = nullptr)
{
    try {
        fn();
    } catch (mp4kit::impl::Exception* e) {
        std::unique_ptr<mp4kit::impl::Exception> owned(e);
        if (errnum) {
            auto* pe = dynamic_cast<mp4kit::impl::PlatformException*>(e);
            *errnum = pe ? pe->getErrno() : 0;
        }
        return e->msg();
    }
    return "";
}

// A file name in the test temporary folder that no concurrent run of the suites shares.
inline std::string uniqueTempPath(const std::string& stem)
{
    static std::random_device seed;
    return testing::TempDir() + stem + "_" + std::to_string(seed()) + std::to_string(seed());
}

// Sets the log's verbosity for the lifetime of the object.
struct ScopedVerbosity {
    int32_t saved;
    explicit ScopedVerbosity(int32_t v) : saved(mp4kit::impl::log.verbosity())
    {
        mp4kit::impl::log.setVerbosity(v);
    }
    ~ScopedVerbosity() { mp4kit::impl::log.setVerbosity(saved); }
};

inline std::string hex(const Bytes& b)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        if (!s.empty())
            s += ' ';
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline Bytes unhex(const std::string& text)
{
    Bytes out;
    int nibble = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(uint8_t(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

} // namespace mp4test

// Helpers of the fuzz targets: the input as a file the readers can open (a memory-backed
// descriptor, so seeking, sizes and /proc/self/fd paths behave as for a disk file), and
// reading a source to its end the way the encoder does.
#pragma once

#include "core/ISource.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {

inline std::shared_ptr<FILE> memoryFile(const uint8_t* data, size_t size)
{
    int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return nullptr;
        }
        done += size_t(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    FILE* fp = fdopen(fd, "rb");
    if (!fp) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<FILE>(fp, std::fclose);
}

// A name that opens the file's bytes, for readers that take a path.
inline std::wstring pathOf(FILE* fp)
{
    return L"/proc/self/fd/" + std::to_wstring(fileno(fp));
}

// Reads in blocks to the end (at most `limit` frames: a hostile length must not make a
// run endless), then seeks to the middle and reads once more.
inline void drain(ISource& source, uint64_t limit = 1 << 16)
{
    const size_t width = source.getSampleFormat().mBytesPerFrame;
    if (width == 0 || width > 4096)
        return;
    std::vector<uint8_t> buffer(4096 * width);
    uint64_t total = 0;
    while (total < limit) {
        size_t n = source.readSamples(buffer.data(), 4096);
        if (n == 0)
            break;
        total += n;
    }
    auto* seekable = dynamic_cast<ISeekableSource*>(&source);
    if (seekable && seekable->isSeekable()) {
        const uint64_t length = source.length();
        seekable->seekTo(int64_t(length != kUnknownLength ? length / 2 : total / 2));
        source.readSamples(buffer.data(), 4096);
    }
}

} // namespace fuzz

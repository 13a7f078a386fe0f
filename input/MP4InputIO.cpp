/*
 * Adapts a C stdio stream to the MP4 library's callback table, with the FILE* as the handle, and
 * turns the library's heap-allocated exceptions into standard ones. Callbacks signal failure by a
 * nonzero result, except the size query, which returns -1.
 */
#include "input/MP4InputIO.h"

#include "core/Win32.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace mp4input {

namespace {

FILE* stream(void* handle) { return static_cast<FILE*>(handle); }

int64_t streamSize(void* handle)
{
    // Measured on the descriptor; the stream's own position is put back by the next seek.
    int64_t size = util::fileLength(util::fileDescriptor(stream(handle)));
    return size < 0 ? -1 : size;
}

int streamSeek(void* handle, int64_t pos)
{
    return fseeko(stream(handle), off_t(pos), SEEK_SET) < 0 ? 1 : 0;
}

int streamRead(void* handle, void* buffer, int64_t size, int64_t* nin)
{
    FILE* fp = stream(handle);
    *nin = size > 0 ? int64_t(std::fread(buffer, 1, size_t(size), fp)) : 0;
    // A short read at the end of the file is no error: it returns 0 with *nin below size.
    return std::ferror(fp);
}

int refuseWrite(void*, const void*, int64_t, int64_t* nout)
{
    *nout = 0;
    return 1;
}

int refuseTruncate(void*, int64_t) { return 1; }

} // namespace

const MP4IOCallbacks* readCallbacks()
{
    static const MP4IOCallbacks table = {streamSize, streamSeek, streamRead, refuseWrite,
                                         refuseTruncate};
    return &table;
}

void rethrowMP4Error(mp4kit::impl::Exception* e)
{
    // Takes ownership first, so the exception is deleted once its message has been copied. A null
    // pointer gives "unknown error".
    std::unique_ptr<mp4kit::impl::Exception> owned(e);
    throw std::runtime_error("libmp4kit: " + (owned ? owned->msg() : std::string("unknown error")));
}

} // namespace mp4input

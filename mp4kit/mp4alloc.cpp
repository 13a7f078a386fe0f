/*
 * Wraps the C allocator so that callers need no null checks: a failure throws a PlatformException
 * pointer with errno, while size 0 is a valid request that yields null.
 */
#include "mp4kit/mp4alloc.h"

#include "mp4kit/mp4exception.h"

#include <cerrno>
#include <cstdlib>

namespace mp4kit::impl {

namespace {
[[noreturn]] void throwMallocFailed()
{
    throw new PlatformException("malloc failed", errno);
}
} // namespace

void* MP4Malloc(size_t size)
{
    if (size == 0)
        return nullptr;
    void* p = malloc(size);
    if (!p)
        throwMallocFailed();
    return p;
}

void* MP4Calloc(size_t size)
{
    if (size == 0)
        return nullptr;
    void* p = calloc(1, size);
    if (!p)
        throwMallocFailed();
    return p;
}

void* MP4Realloc(void* pointer, size_t size)
{
    // Handled apart because C libraries differ on realloc with size 0, and a null from it would
    // look like a failure.
    if (size == 0) {
        free(pointer);
        return nullptr;
    }
    void* p = realloc(pointer, size);
    if (!p)
        throwMallocFailed();
    return p;
}

void MP4Free(void* pointer)
{
    if (pointer)
        free(pointer);
}

} // namespace mp4kit::impl

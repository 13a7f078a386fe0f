#pragma once
// Allocation wrappers: a failed allocation never returns null, it throws "malloc failed".

#include <cstddef>

namespace mp4kit::impl {

void* MP4Malloc(size_t size);                 // size 0 gives null without allocating
void* MP4Calloc(size_t size);                 // zero-filled; size 0 gives null
void* MP4Realloc(void* pointer, size_t size); // size 0 frees the pointer and gives null
void MP4Free(void* pointer);                  // null is ignored

} // namespace mp4kit::impl

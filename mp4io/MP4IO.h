// The MP4 library reads and writes every file of the program through an open C stream: the
// stream is the user handle of a table of five callbacks. Library errors are heap exceptions;
// rethrowMP4Exception turns them into the std::runtime_error the rest of the program expects (the
// callers reach it through guardMP4, mp4io/MP4Guard.h).
#pragma once

#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4io.h"

#include <cstdint>

namespace mp4io {

int64_t size(void* handle);
int seek(void* handle, int64_t pos);
int read(void* handle, void* buffer, int64_t size, int64_t* nin);
int write(void* handle, const void* buffer, int64_t size, int64_t* nout);
int truncate(void* handle, int64_t size);

extern const MP4IOCallbacks kFileCallbacks;

// The process-wide copy of kFileCallbacks that is handed to the library.
const MP4IOCallbacks* fileCallbacks();

} // namespace mp4io

namespace util {

// Deletes e and throws std::runtime_error "libmp4kit: <message>".
[[noreturn]] void rethrowMP4Exception(mp4kit::impl::Exception* e);

} // namespace util

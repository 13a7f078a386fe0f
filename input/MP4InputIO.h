// The MP4 library reads an input through the C stream the input factory opened: the stream is
// the user handle of a table of five callbacks. Library errors are heap exceptions;
// rethrowMP4Error turns them into the std::runtime_error every caller of a source expects.
#pragma once

#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4io.h"

namespace mp4input {

// Reading callbacks over a FILE*: size, seek and read through the stream; writing and
// truncation fail, since inputs are opened read-only.
const MP4IOCallbacks* readCallbacks();

// Deletes e and throws std::runtime_error "libmp4kit: <message>".
[[noreturn]] void rethrowMP4Error(mp4kit::impl::Exception* e);

} // namespace mp4input

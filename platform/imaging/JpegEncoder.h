// JPEG encoding.
#pragma once

#include "platform/imaging/Image.h"

namespace platform::imaging {

// Encodes a baseline JPEG (4:2:0 chroma) at quality 0 to 1 (0.95 gives libjpeg quality 95).
// Gray images stay gray; the alpha channel of RGBA images is dropped.
std::vector<uint8_t> encodeJpeg(const Image& image, float quality);

} // namespace platform::imaging

// Decoding of JPEG, PNG, GIF and BMP images held in memory. Reading the header alone is cheap, so a
// caller can look at the size before it pays for the pixels. A GIF gives its first frame.
// Failures throw ImagingError; no input, however broken, does more.
#pragma once

#include "platform/imaging/Image.h"
#include "platform/imaging/ImageType.h"

namespace platform::imaging {

struct ImageHeader {
    ImageType type = ImageType::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
};

ImageHeader readImageHeader(const void* data, size_t size);
Image decodeImage(const void* data, size_t size);

// The decoders behind them, one per format.
ImageHeader readJpegHeader(const void* data, size_t size);
Image decodeJpeg(const void* data, size_t size);
ImageHeader readPngHeader(const void* data, size_t size);
Image decodePng(const void* data, size_t size);
ImageHeader readGifHeader(const void* data, size_t size);
Image decodeGif(const void* data, size_t size);
ImageHeader readBmpHeader(const void* data, size_t size);
Image decodeBmp(const void* data, size_t size);

} // namespace platform::imaging

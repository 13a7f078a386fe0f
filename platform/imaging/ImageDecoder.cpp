/*
 * Picks the decoder by the leading bytes of the data and forwards the call, for the header alone
 * or for the whole image. Any error of the chosen decoder passes through unchanged.
 */
#include "platform/imaging/ImageDecoder.h"

namespace platform::imaging {

namespace {

// Being noreturn, it lets the default cases below end without a return value.
[[noreturn]] void unknownFormat()
{
    throw ImagingError(kUnknownFormat, "data is not a JPEG, PNG, GIF or BMP image");
}

} // namespace

ImageHeader readImageHeader(const void* data, size_t size)
{
    switch (detectImageType(data, size)) {
    case ImageType::Jpeg: return readJpegHeader(data, size);
    case ImageType::Png: return readPngHeader(data, size);
    case ImageType::Gif: return readGifHeader(data, size);
    case ImageType::Bmp: return readBmpHeader(data, size);
    default: unknownFormat();
    }
}

Image decodeImage(const void* data, size_t size)
{
    switch (detectImageType(data, size)) {
    case ImageType::Jpeg: return decodeJpeg(data, size);
    case ImageType::Png: return decodePng(data, size);
    case ImageType::Gif: return decodeGif(data, size);
    case ImageType::Bmp: return decodeBmp(data, size);
    default: unknownFormat();
    }
}

} // namespace platform::imaging

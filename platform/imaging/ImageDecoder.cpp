#include "platform/imaging/ImageDecoder.h"

namespace platform::imaging {

namespace {

[[noreturn]] void unknownFormat(ImageType type)
{
    throw ImagingError(kUnknownFormat, type == ImageType::Bmp ? "BMP images cannot be decoded"
                                                              : "data is not a JPEG, PNG or GIF image");
}

} // namespace

ImageHeader readImageHeader(const void* data, size_t size)
{
    switch (ImageType type = detectImageType(data, size)) {
    case ImageType::Jpeg: return readJpegHeader(data, size);
    case ImageType::Png: return readPngHeader(data, size);
    case ImageType::Gif: return readGifHeader(data, size);
    default: unknownFormat(type);
    }
}

Image decodeImage(const void* data, size_t size)
{
    switch (ImageType type = detectImageType(data, size)) {
    case ImageType::Jpeg: return decodeJpeg(data, size);
    case ImageType::Png: return decodePng(data, size);
    case ImageType::Gif: return decodeGif(data, size);
    default: unknownFormat(type);
    }
}

} // namespace platform::imaging

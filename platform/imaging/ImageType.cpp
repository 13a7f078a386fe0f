/*
 * Tells the image format from the signature alone; a match does not mean that the rest of the data
 * is valid.
 */
#include "platform/imaging/ImageType.h"

#include <cstring>

namespace platform::imaging {

ImageType detectImageType(const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    auto startsWith = [&](const char* signature, size_t length) {
        // The length is tested first, so short or empty data is never read past its end.
        return size >= length && std::memcmp(p, signature, length) == 0;
    };
    if (startsWith("\xFF\xD8\xFF", 3))
        return ImageType::Jpeg;
    if (startsWith("\x89PNG\r\n\x1A\n", 8))
        return ImageType::Png;
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6))
        return ImageType::Gif;
    if (startsWith("BM", 2))
        return ImageType::Bmp;
    return ImageType::Unknown;
}

} // namespace platform::imaging

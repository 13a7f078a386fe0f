// Image formats told apart by their leading bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::imaging {

enum class ImageType { Unknown, Jpeg, Png, Gif, Bmp };

// JPEG: FF D8 FF; PNG: 89 "PNG" 0D 0A 1A 0A; GIF: "GIF87a" / "GIF89a"; BMP: "BM".
ImageType detectImageType(const void* data, size_t size);

} // namespace platform::imaging

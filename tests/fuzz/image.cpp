// Artwork images (JPEG, PNG, GIF, BMP): the header, the decode, and the resize that --artwork-size
// and copied artwork go through.
#include "metadata/ArtworkResizer.h"
#include "platform/imaging/ImageDecoder.h"

#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        platform::imaging::readImageHeader(data, size);
    } catch (const std::runtime_error&) {
    }
    std::vector<uint8_t> resized;
    try {
        resizeArtwork(data, size, 16, resized);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

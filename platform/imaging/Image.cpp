/*
 * Gives the imaging layer its general status texts and the size check that decoders run before
 * they allocate pixels.
 */
#include "platform/imaging/Image.h"

namespace platform::imaging {

std::string statusText(int32_t status)
{
    switch (status) {
    case kUnknownFormat: return "No image decoder recognises the data.";
    case kBadImage: return "The image data is corrupt or incomplete.";
    case kBadHeader: return "The image header is unreadable.";
    case kTooLarge: return "The image is too large.";
    case kUnsupported: return "The image is in a form that is not supported.";
    case kInvalidArgument: return "The parameter is incorrect.";
    case kOutOfMemory: return "Not enough memory to complete the operation.";
    case kEncodeFailed: return "The image could not be encoded.";
    default: return {};
    }
}

void checkImageSize(uint64_t width, uint64_t height)
{
    if (width == 0 || height == 0)
        throw ImagingError(kBadHeader, "image has no pixels");
    // The product is formed only when both sides are within 65535, so it cannot overflow. 8192 x
    // 8192 is exactly the limit of 2^26 pixels and passes; 8193 x 8192 throws.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        throw ImagingError(kTooLarge, "image of " + std::to_string(width) + " x " +
                                          std::to_string(height) + " pixels is too large");
}

} // namespace platform::imaging

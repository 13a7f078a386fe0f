// Decoded pixels and the failures of the imaging layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::imaging {

// 8-bit samples, rows top to bottom without padding; channels is 1 (gray), 3 (RGB) or 4 (RGBA,
// alpha not premultiplied).
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    std::vector<uint8_t> pixels;
};

// Status codes of failed imaging operations, negative 32-bit values in the system's error-code
// form, so callers can report them like any other status.
enum Status : int32_t {
    kUnknownFormat = int32_t(0x88982F50), // no decoder recognises the data
    kBadImage = int32_t(0x88982F60),      // the image data is corrupt or cut short
    kBadHeader = int32_t(0x88982F61),     // the image header is unreadable
    kTooLarge = int32_t(0x88982F62),      // the image is larger than this layer accepts
    kUnsupported = int32_t(0x88982F63),   // a valid image in a form this layer cannot handle
    kInvalidArgument = int32_t(0x80070057),
    kOutOfMemory = int32_t(0x8007000E),
    kEncodeFailed = int32_t(0x88982F64),
};

// A short, general text for a status ("" for codes not of this layer).
std::string statusText(int32_t status);

// Every failure of this layer: a status and a text naming what went wrong in detail.
class ImagingError : public std::runtime_error {
public:
    ImagingError(int32_t status, const std::string& detail)
        : std::runtime_error(detail), m_status(status) {}
    int32_t status() const { return m_status; }

private:
    int32_t m_status;
};

// Limits that keep hostile headers from claiming huge amounts of memory.
inline constexpr uint32_t kMaxImageSide = 65535;
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;

// Throws kTooLarge unless width x height is within the limits (and not empty: kBadHeader).
void checkImageSize(uint64_t width, uint64_t height);

} // namespace platform::imaging

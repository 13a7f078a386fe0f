/*
 * Compresses an Image to JPEG in memory with libjpeg. encodeJpeg validates the input and owns all
 * resources, while runCompress makes the libjpeg calls in their required order and returns false
 * when the error handler jumps back. The result is copied out of libjpeg's buffer before
 * CompressState releases it.
 */
#include "platform/imaging/JpegEncoder.h"

#include "platform/imaging/JpegErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform::imaging {

namespace {

struct CompressState {
    jpeg_compress_struct cinfo;
    CompressState() { std::memset(&cinfo, 0, sizeof cinfo); } // safe to destroy uncreated
    unsigned char* buffer = nullptr; // grown by libjpeg with malloc
    unsigned long size = 0;
    ~CompressState()
    {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

// The row buffer and the state come from the caller, so they stay valid and are still released
// after a jump out of libjpeg.
bool runCompress(CompressState& state, JpegErrorManager& errors, const Image& image, int quality,
                 std::vector<uint8_t>& rowBuffer)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_compress_struct& cinfo = state.cinfo;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &state.buffer, &state.size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = image.channels == 1 ? 1 : 3;
    cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(image.width) * image.channels;
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* source = image.pixels.data() + stride * cinfo.next_scanline;
        JSAMPROW row;
        // libjpeg is told to expect three components, so RGBA rows are first packed to RGB without
        // their alpha.
        if (image.channels == 4) {
            for (uint32_t x = 0; x < image.width; ++x)
                std::memcpy(&rowBuffer[x * 3], source + x * 4, 3);
            row = rowBuffer.data();
        } else {
            row = const_cast<JSAMPROW>(source); // libjpeg only reads the rows
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

std::vector<uint8_t> encodeJpeg(const Image& image, float quality)
{
    // The range test is written as a negation so that NaN, for which every comparison is false, is
    // rejected too.
    if (image.width == 0 || image.height == 0 ||
        (image.channels != 1 && image.channels != 3 && image.channels != 4) ||
        image.pixels.size() != size_t(image.width) * image.height * image.channels ||
        !(quality >= 0.0f && quality <= 1.0f))
        throw ImagingError(kInvalidArgument, "JPEG: invalid image or quality");
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        throw ImagingError(kTooLarge, "JPEG: image too large to encode");
    CompressState state;
    JpegErrorManager errors;
    // Set before jpeg_create_compress, which can itself report an error and keeps this pointer
    // when it clears the struct.
    state.cinfo.err = initJpegErrors(errors, kEncodeFailed);
    std::vector<uint8_t> rowBuffer(image.channels == 4 ? size_t(image.width) * 3 : 0);
    // Rounds to libjpeg's scale, which starts at 1: 0.95 gives 95, and 0 gives 1.
    int libjpegQuality = std::max(1, int(std::lround(quality * 100.0f)));
    if (!runCompress(state, errors, image, libjpegQuality, rowBuffer))
        throw ImagingError(errors.status, std::string("JPEG: ") + errors.message);
    return std::vector<uint8_t>(state.buffer, state.buffer + state.size);
}

} // namespace platform::imaging

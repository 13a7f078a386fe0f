#include "platform/imaging/ImageDecoder.h"

#include <csetjmp>
#include <cstring>
#include <png.h>

namespace platform::imaging {

namespace {

struct MemoryReader {
    const unsigned char* data;
    size_t size;
    size_t position;
};

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    MemoryReader reader{};
    int32_t status = kBadHeader;
    char message[256] = {};
    ~PngState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->position)
        png_error(png, "unexpected end of data");
    std::memcpy(out, reader->data + reader->position, length);
    reader->position += length;
}

void onError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Reads the header and, unless headerOnly, the pixels as 8-bit gray, RGB or RGBA.
// False after a libpng error. Holds no objects with destructors across the setjmp.
bool runRead(PngState& state, bool headerOnly, Image& image, std::vector<png_bytep>& rows)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_set_read_fn(state.png, &state.reader, readFromMemory);
    png_set_user_limits(state.png, kMaxImageSide, kMaxImageSide);
    png_read_info(state.png, state.info);
    image.width = png_get_image_width(state.png, state.info);
    image.height = png_get_image_height(state.png, state.info);
    if (headerOnly)
        return true;
    checkImageSize(image.width, image.height);
    const int colorType = png_get_color_type(state.png, state.info);
    png_set_expand(state.png); // palette to RGB, low bit depths to 8, tRNS to alpha
    png_set_scale_16(state.png); // 16-bit samples rounded to 8 bits, not cut
    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(state.png, state.info, PNG_INFO_tRNS);
    if (!(colorType & PNG_COLOR_MASK_COLOR) && hasAlpha)
        png_set_gray_to_rgb(state.png); // gray with alpha becomes RGBA: our images have no gray+alpha
    png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    image.channels = png_get_channels(state.png, state.info);
    const size_t stride = png_get_rowbytes(state.png, state.info);
    if (image.channels < 1 || image.channels == 2 || image.channels > 4 || stride != size_t(image.width) * image.channels)
        png_error(state.png, "unexpected pixel layout");
    state.status = kBadImage;
    image.pixels.resize(stride * image.height);
    rows.resize(image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        rows[y] = image.pixels.data() + stride * y;
    png_read_image(state.png, rows.data());
    // The chunks after the pixels (text, time, the end marker) are not needed.
    return true;
}

Image read(const void* data, size_t size, bool headerOnly)
{
    PngState state;
    state.reader = {static_cast<const unsigned char*>(data), size, 0};
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    if (!state.png || !(state.info = png_create_info_struct(state.png)))
        throw ImagingError(kBadImage, "PNG: out of memory");
    Image image;
    std::vector<png_bytep> rows;
    if (!runRead(state, headerOnly, image, rows))
        throw ImagingError(state.status, std::string("PNG: ") + state.message);
    return image;
}

} // namespace

ImageHeader readPngHeader(const void* data, size_t size)
{
    Image image = read(data, size, true);
    return {ImageType::Png, image.width, image.height};
}

Image decodePng(const void* data, size_t size)
{
    return read(data, size, false);
}

} // namespace platform::imaging

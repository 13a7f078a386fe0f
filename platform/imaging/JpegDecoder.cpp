#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/JpegErrors.h"

#include <cstring>

namespace platform::imaging {

namespace {

// A progressive file can hold any number of scans, each a pass over the whole image; real files
// have a dozen or so. Many more is an attack on the decoder's time.
constexpr int kMaxScans = 500;

void limitScans(j_common_ptr cinfo)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > kMaxScans) {
        auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxScans);
        std::longjmp(errors->jump, 1);
    }
}

struct DecompressGuard {
    jpeg_decompress_struct* cinfo;
    ~DecompressGuard() { jpeg_destroy_decompress(cinfo); }
};

// Reads the header and, unless headerOnly, the pixels in the colour space libjpeg gives
// (gray, RGB or CMYK). False after a libjpeg error.
bool runDecompress(jpeg_decompress_struct& cinfo, JpegErrorManager& errors, jpeg_progress_mgr& progress,
                   const void* data, size_t size, bool headerOnly, Image& image)
{
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    image.width = cinfo.image_width;
    image.height = cinfo.image_height;
    if (headerOnly)
        return true;
    checkImageSize(image.width, image.height);
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: cinfo.out_color_space = JCS_CMYK; break;
    default: cinfo.out_color_space = JCS_RGB; break;
    }
    errors.status = kBadImage;
    jpeg_start_decompress(&cinfo);
    image.channels = uint32_t(cinfo.output_components);
    const size_t stride = size_t(cinfo.output_width) * image.channels;
    image.pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// CMYK as JPEG files store it: inverted when an Adobe marker says so (the common case).
void cmykToRgb(Image& image, bool inverted)
{
    const size_t count = size_t(image.width) * image.height;
    std::vector<uint8_t> rgb(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &image.pixels[i * 4];
        unsigned k = inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; ++c) {
            unsigned v = inverted ? p[c] : 255u - p[c];
            rgb[i * 3 + c] = uint8_t((v * k + 127) / 255);
        }
    }
    image.pixels.swap(rgb);
    image.channels = 3;
}

Image decompress(const void* data, size_t size, bool headerOnly, bool& adobe)
{
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo); // destroying a struct that was never created is safe
    JpegErrorManager errors;
    cinfo.err = initJpegErrors(errors, kBadHeader);
    DecompressGuard guard{&cinfo};
    jpeg_progress_mgr progress{};
    progress.progress_monitor = limitScans;
    Image image;
    if (!runDecompress(cinfo, errors, progress, data, size, headerOnly, image))
        throw ImagingError(errors.status, std::string("JPEG: ") + errors.message);
    adobe = cinfo.saw_Adobe_marker;
    return image;
}

} // namespace

ImageHeader readJpegHeader(const void* data, size_t size)
{
    bool adobe;
    Image image = decompress(data, size, true, adobe);
    return {ImageType::Jpeg, image.width, image.height};
}

Image decodeJpeg(const void* data, size_t size)
{
    bool adobe = false;
    Image image = decompress(data, size, false, adobe);
    if (image.channels == 4)
        cmykToRgb(image, adobe);
    return image;
}

} // namespace platform::imaging

/*
 * Reads the first frame of a GIF from memory through giflib. open ties a MemoryReader to a giflib
 * handle, seekFirstImage walks the records up to the first image descriptor, and DGifGetImageDesc
 * must come next, before any pixel line is read. decodeGif then collects the colour indices of the
 * frame and maps them through its colour table. giflib reads strictly forward, so these steps
 * cannot be reordered; its error codes become ImagingError in fail.
 */
#include "platform/imaging/ImageDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <gif_lib.h>

namespace platform::imaging {

namespace {

// position never exceeds size, which keeps the subtraction in readFromMemory from wrapping. giflib
// holds a pointer to this struct, so it must outlive the handle; callers declare it first.
struct MemoryReader {
    const unsigned char* data;
    size_t size;
    size_t position;
};

// At the end of the data it returns fewer bytes than asked for, down to 0, which giflib treats as
// a read error.
int readFromMemory(GifFileType* gif, GifByteType* out, int length)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    size_t n = std::min(size_t(length < 0 ? 0 : length), reader->size - reader->position);
    std::memcpy(out, reader->data + reader->position, n);
    reader->position += n;
    return int(n);
}

// Closes the handle on every way out, exceptions included. The close error is dropped, because a
// destructor has no one to report it to.
struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

[[noreturn]] void fail(int32_t status, int gifError)
{
    // giflib returns null for codes it does not know, hence the fallback text.
    const char* text = GifErrorString(gifError);
    throw ImagingError(status, std::string("GIF: ") + (text ? text : "decoding failed"));
}

GifHandle open(MemoryReader& reader)
{
    int error = 0;
    GifHandle gif(DGifOpen(&reader, readFromMemory, &error));
    if (!gif)
        fail(kBadHeader, error);
    return gif;
}

// Skips to the first image; returns its transparent colour index (-1: none) from the graphics
// control extension before it.
int seekFirstImage(GifFileType* gif)
{
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            fail(kBadImage, gif->Error);
        if (type == IMAGE_DESC_RECORD_TYPE)
            return transparent;
        if (type == TERMINATE_RECORD_TYPE)
            throw ImagingError(kBadImage, "GIF: the file holds no image");
        if (type != EXTENSION_RECORD_TYPE)
            continue;
        int code;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            fail(kBadImage, gif->Error);
        // block[0] is the length of the data, block[1] holds the flags with transparency in bit 0,
        // and block[4] is the index. A later control extension replaces an earlier one, even if it
        // only switches transparency off.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            transparent = (block[1] & 1) ? block[4] : -1;
        // The remaining sub-blocks must be consumed up to the null that ends them, or the next
        // record would be read from the middle of the extension.
        while (block) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                fail(kBadImage, gif->Error);
        }
    }
}

} // namespace

ImageHeader readGifHeader(const void* data, size_t size)
{
    MemoryReader reader{static_cast<const unsigned char*>(data), size, 0};
    GifHandle gif = open(reader);
    seekFirstImage(gif.get());
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        fail(kBadHeader, gif->Error);
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0)
        throw ImagingError(kBadHeader, "GIF: image has no pixels");
    return {ImageType::Gif, uint32_t(desc.Width), uint32_t(desc.Height)};
}

// The first frame by itself, at its own size (its place on the logical screen is ignored).
Image decodeGif(const void* data, size_t size)
{
    MemoryReader reader{static_cast<const unsigned char*>(data), size, 0};
    GifHandle gif = open(reader);
    const int transparent = seekFirstImage(gif.get());
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        fail(kBadHeader, gif->Error);
    const GifImageDesc desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0)
        throw ImagingError(kBadHeader, "GIF: image has no pixels");
    checkImageSize(uint32_t(desc.Width), uint32_t(desc.Height));
    // The frame's own table takes precedence over the global one. Either belongs to the giflib
    // handle, which has to stay open until the pixels are converted.
    const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!colors || colors->ColorCount <= 0 || !colors->Colors)
        throw ImagingError(kBadImage, "GIF: the image has no colour table");

    const uint32_t width = uint32_t(desc.Width), height = uint32_t(desc.Height);
    std::vector<GifPixelType> indices(size_t(width) * height);
    if (desc.Interlace) {
        // Interlaced lines arrive in four passes and are put straight at their final row. With
        // height 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static const uint32_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (uint32_t y = start[pass]; y < height; y += step[pass])
                if (DGifGetLine(gif.get(), &indices[size_t(y) * width], int(width)) == GIF_ERROR)
                    fail(kBadImage, gif->Error);
    } else {
        for (uint32_t y = 0; y < height; ++y)
            if (DGifGetLine(gif.get(), &indices[size_t(y) * width], int(width)) == GIF_ERROR)
                fail(kBadImage, gif->Error);
    }

    Image image;
    image.width = width;
    image.height = height;
    // The alpha channel exists only if a transparent index was announced, even if no pixel uses
    // it.
    image.channels = transparent >= 0 ? 4 : 3;
    image.pixels.resize(indices.size() * image.channels);
    uint8_t* out = image.pixels.data();
    for (GifPixelType index : indices) {
        // An index past the colour table is damage; such pixels become black.
        GifColorType color = index < colors->ColorCount ? colors->Colors[index] : GifColorType{0, 0, 0};
        *out++ = color.Red;
        *out++ = color.Green;
        *out++ = color.Blue;
        // A transparent pixel keeps the colour from the table and only gets alpha 0.
        if (image.channels == 4)
            *out++ = index == transparent ? 0 : 255;
    }
    return image;
}

} // namespace platform::imaging

/*
 * Turns an uncompressed BMP held in memory into top-down RGB or RGBA pixels. Both entry points
 * start with readLayout, which checks the headers and reduces them to a BmpLayout: size, row
 * order, palette position and one Channel per colour mask. readBmpHeader stops there. decodeBmp
 * then checks the total pixel count and that all rows are present before it allocates, and
 * converts row by row through the palette, the 24-bit byte order or the channel masks. Failures
 * are thrown as ImagingError.
 */
#include "platform/imaging/ImageDecoder.h"

#include <bit>
#include <cstring>

namespace platform::imaging {

namespace {

// Built byte by byte, so neither the alignment of p nor the byte order of the machine matters. The
// caller checks the bounds.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The two run-length values are named only so that readLayout can refuse them with a message of
// their own.
enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// One colour channel packed in a 16- or 32-bit pixel: its mask as a shift and a bit count.
struct Channel {
    uint32_t shift = 0, bits = 0;
    explicit Channel(uint32_t mask = 0)
    {
        if (mask) {
            shift = uint32_t(std::countr_zero(mask));
            bits = uint32_t(std::popcount(mask));
        }
    }
    // Stretches a field of any width to 0..255 with rounding. For 5 bits max is 31, so 16 becomes
    // (16 * 255 + 15) / 31 = 132 and 31 becomes 255. The arithmetic is 64-bit because a mask may
    // cover all 32 bits, where both the shift and the product would overflow 32.
    uint8_t value(uint32_t pixel) const
    {
        // An empty mask gives max = 0, which would divide by zero below.
        if (bits == 0)
            return 0;
        uint64_t max = (uint64_t(1) << bits) - 1;
        uint64_t v = (pixel >> shift) & max;
        return uint8_t((v * 255 + max / 2) / max);
    }
};

// What the headers say, checked against the data so that decoding never reads past it.
struct BmpLayout {
    uint32_t width = 0, height = 0;
    bool topDown = false;
    uint32_t bitsPerPixel = 0;
    uint32_t pixelOffset = 0;
    uint32_t paletteOffset = 0, paletteEntries = 0, paletteEntrySize = 4;
    Channel red, green, blue, alpha;
    bool hasAlpha = false;
    // Plain 32-bit pixels have a fourth byte that some writers fill with alpha and others
    // leave zero: it counts as alpha unless it is zero throughout.
    bool alphaUnlessAllZero = false;
};

BmpLayout readLayout(const uint8_t* p, size_t size)
{
    // 14 bytes of file header plus 12 of the smallest info header; this also covers the header
    // size field read at offset 14.
    if (size < 14 + 12 || p[0] != 'B' || p[1] != 'M')
        throw ImagingError(kBadHeader, "BMP: header cut short");
    BmpLayout layout;
    layout.pixelOffset = le32(p + 10);
    const uint32_t headerSize = le32(p + 14);
    const uint8_t* h = p + 14;
    // The subtraction cannot wrap, as size is at least 26 here. Once this passes, every field
    // inside the declared header can be read without further checks.
    if (headerSize < 12 || headerSize > size - 14)
        throw ImagingError(kBadHeader, "BMP: header cut short");
    int64_t width, height;
    uint32_t compression = kRgb, colorsUsed = 0;
    if (headerSize == 12) { // the oldest form: 16-bit sizes, 3-byte palette entries
        width = le16(h + 4);
        height = int16_t(le16(h + 6));
        layout.bitsPerPixel = le16(h + 10);
        layout.paletteEntrySize = 3;
    } else if (headerSize >= 40) {
        width = int32_t(le32(h + 4));
        height = int32_t(le32(h + 8));
        layout.bitsPerPixel = le16(h + 14);
        compression = le32(h + 16);
        colorsUsed = le32(h + 32);
    } else {
        throw ImagingError(kBadHeader, "BMP: unknown header size " + std::to_string(headerSize));
    }
    // A negative height marks rows stored top to bottom. The 64-bit type lets even the lowest
    // 32-bit value be negated without overflow.
    if (height < 0) {
        layout.topDown = true;
        height = -height;
    }
    if (width <= 0 || height <= 0)
        throw ImagingError(kBadHeader, "BMP: image has no pixels");
    // Checked while still 64-bit, so the narrowing below loses nothing. It limits each side alone;
    // the total pixel count is left to decodeBmp.
    if (width > kMaxImageSide || height > kMaxImageSide)
        throw ImagingError(kTooLarge, "BMP: image too large");
    layout.width = uint32_t(width);
    layout.height = uint32_t(height);

    const uint32_t bpp = layout.bitsPerPixel;
    if (compression == kRle8 || compression == kRle4)
        throw ImagingError(kUnsupported, "BMP: run-length compressed bitmaps are not supported");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        throw ImagingError(kUnsupported, "BMP: " + std::to_string(bpp) + " bits per pixel are not supported");
    if (compression == kBitFields || compression == kAlphaBitFields) {
        if (bpp != 16 && bpp != 32)
            throw ImagingError(kBadHeader, "BMP: bit fields need 16 or 32 bits per pixel");
        // The masks follow a short header, or are part of a longer one.
        const uint32_t maskCount = compression == kAlphaBitFields ? 4 : 3;
        // Offset 54 serves both cases: right behind a 40-byte header, or at the same place inside
        // a longer one.
        const size_t masksAt = 14 + 40;
        if (masksAt + 4 * maskCount > size)
            throw ImagingError(kBadHeader, "BMP: header cut short");
        layout.red = Channel(le32(p + masksAt));
        layout.green = Channel(le32(p + masksAt + 4));
        layout.blue = Channel(le32(p + masksAt + 8));
        // With three masks only 66 bytes were checked above, but a header of 56 bytes or more
        // reaches at least offset 70, so the fourth mask is in bounds too.
        if (maskCount == 4 || headerSize >= 56)
            layout.alpha = Channel(le32(p + masksAt + 12));
        layout.hasAlpha = layout.alpha.bits > 0;
        if (headerSize == 40)
            layout.paletteOffset = uint32_t(masksAt + 4 * maskCount);
    } else if (compression != kRgb) {
        throw ImagingError(kUnsupported, "BMP: compression " + std::to_string(compression) + " is not supported");
    } else if (bpp == 16) {
        layout.red = Channel(0x7C00), layout.green = Channel(0x03E0), layout.blue = Channel(0x001F);
    } else if (bpp == 32) {
        layout.red = Channel(0xFF0000), layout.green = Channel(0xFF00), layout.blue = Channel(0xFF);
        layout.alpha = Channel(0xFF000000);
        layout.hasAlpha = layout.alphaUnlessAllZero = true;
    }
    if (!layout.paletteOffset)
        layout.paletteOffset = 14 + headerSize;
    if (bpp <= 8) {
        const uint32_t full = 1u << bpp;
        // Zero means a full palette, and a count above what the index can address is cut: at 4
        // bits per pixel both 0 and 300 give 16.
        layout.paletteEntries = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
        // Some writers leave the palette short; the entries present are used.
        size_t available = layout.paletteOffset < size ? (size - layout.paletteOffset) / layout.paletteEntrySize : 0;
        if (available < layout.paletteEntries)
            layout.paletteEntries = uint32_t(available);
        if (layout.paletteEntries == 0)
            throw ImagingError(kBadHeader, "BMP: the palette is missing");
    }
    return layout;
}

} // namespace

// Runs the same checks as decoding, so a file with an unsupported compression or no palette fails
// here already.
ImageHeader readBmpHeader(const void* data, size_t size)
{
    BmpLayout layout = readLayout(static_cast<const uint8_t*>(data), size);
    return {ImageType::Bmp, layout.width, layout.height};
}

Image decodeBmp(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    const BmpLayout layout = readLayout(p, size);
    checkImageSize(layout.width, layout.height);
    const uint32_t bpp = layout.bitsPerPixel;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes.
    const size_t stride = ((size_t(layout.width) * bpp + 31) / 32) * 4;
    // The offset is compared first so that the subtraction cannot wrap, and dividing by the stride
    // avoids a product that could overflow.
    if (layout.pixelOffset > size || (size - layout.pixelOffset) / stride < layout.height)
        throw ImagingError(kBadImage, "BMP: pixel data cut short");

    Image image;
    image.width = layout.width;
    image.height = layout.height;
    image.channels = layout.hasAlpha ? 4 : 3;
    image.pixels.resize(size_t(image.width) * image.height * image.channels);
    const uint8_t* palette = p + layout.paletteOffset;
    for (uint32_t y = 0; y < layout.height; ++y) {
        // Files store the bottom row first unless the height was negative; the output is always
        // top to bottom.
        const uint8_t* row = p + layout.pixelOffset + stride * (layout.topDown ? y : layout.height - 1 - y);
        uint8_t* out = image.pixels.data() + size_t(y) * image.width * image.channels;
        for (uint32_t x = 0; x < layout.width; ++x, out += image.channels) {
            if (bpp <= 8) {
                const uint32_t bit = x * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits per pixel, x = 3 gives
                // bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
                uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index past the palette is damage; such pixels become black.
                if (index < layout.paletteEntries) {
                    const uint8_t* entry = palette + size_t(index) * layout.paletteEntrySize;
                    out[0] = entry[2], out[1] = entry[1], out[2] = entry[0];
                } else {
                    out[0] = out[1] = out[2] = 0;
                }
            } else if (bpp == 24) {
                const uint8_t* q = row + size_t(x) * 3;
                out[0] = q[2], out[1] = q[1], out[2] = q[0];
            } else {
                uint32_t pixel = bpp == 16 ? le16(row + size_t(x) * 2) : le32(row + size_t(x) * 4);
                out[0] = layout.red.value(pixel);
                out[1] = layout.green.value(pixel);
                out[2] = layout.blue.value(pixel);
                if (layout.hasAlpha)
                    out[3] = layout.alpha.value(pixel);
            }
        }
    }
    // Runs after all pixels are converted, since one non-zero alpha anywhere keeps the channel.
    if (layout.alphaUnlessAllZero) {
        bool anyAlpha = false;
        for (size_t i = 3; i < image.pixels.size() && !anyAlpha; i += 4)
            anyAlpha = image.pixels[i] != 0;
        if (!anyAlpha) {
            const size_t count = size_t(image.width) * image.height;
            // Packs in place from the front. The target i * 3 never lies beyond the source i * 4,
            // so no unread pixel is overwritten; the ranges can overlap (pixel 1 moves from bytes
            // 4-6 to 3-5), hence memmove.
            for (size_t i = 0; i < count; ++i)
                std::memmove(&image.pixels[i * 3], &image.pixels[i * 4], 3);
            image.pixels.resize(count * 3);
            image.channels = 3;
        }
    }
    return image;
}

} // namespace platform::imaging

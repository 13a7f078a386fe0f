/*
 * Tests JPEG features that need specially built files, which are written in memory with libjpeg
 * and then passed to decodeImage. One test repeats a scan of a progressive file to find out
 * whether a moderate number is accepted and an excessive one refused. The other encodes two flat
 * CMYK colours and checks the RGB that comes back. Both builders follow libjpeg's fixed order:
 * error handler, create, destination, parameters, start, rows, finish, destroy.
 */
#include "platform/imaging/ImageDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace {

using namespace platform::imaging;

// A small progressive JPEG, written with libjpeg's standard progression.
std::vector<uint8_t> progressiveJpeg()
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // Set before jpeg_create_compress, which already reports its errors through it. The standard
    // handler ends the process on a fatal error.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and leaves it to the caller to free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 32;
    cinfo.image_height = 16;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space to be set, as the defaults depend on it. The progression call comes
    // after it because it builds its scan list from the components chosen here.
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(32 * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        // A varied pattern that wraps at 256: byte 40 of row 2 is 280 + 26 = 306, stored as 50.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(i * 7 + cinfo.next_scanline * 13);
        JSAMPROW p = row.data();
        // Also advances next_scanline, which is what ends the loop.
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    // Writes out the remaining data and settles buffer and size, so the copy below must come after
    // it.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> result(buffer, buffer + size);
    std::free(buffer);
    return result;
}

// The file with its first scan (header and entropy-coded data) repeated.
std::vector<uint8_t> withFirstScanRepeated(const std::vector<uint8_t>& jpeg, int copies)
{
    size_t begin = 0, end = 0;
    // Finds the first start-of-scan marker, FF DA.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            begin = i;
            break;
        }
    // The scan runs to the next real marker. FF 00 is a stuffed data byte and FF D0 to FF D7 are
    // restart markers, and both belong to the entropy-coded data.
    for (size_t i = begin + 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] != 0x00 && (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7)) {
            end = i;
            break;
        }
    std::vector<uint8_t> result(jpeg.begin(), jpeg.begin() + long(end));
    // The copies go directly behind the original scan, before later tables can replace the ones it
    // uses. With 20 copies the scan is present 21 times.
    for (int k = 0; k < copies; ++k)
        result.insert(result.end(), jpeg.begin() + long(begin), jpeg.begin() + long(end));
    result.insert(result.end(), jpeg.begin() + long(end), jpeg.end());
    return result;
}

// The untouched file and the one with 20 extra scans must decode, which shows that repeated scans
// are not refused as such. With 600 the message must mention scans, since kBadImage alone could
// come from other damage.
TEST(JpegDecoderDetailTest, EndlessProgressiveScansAreRefused)
{
    std::vector<uint8_t> jpeg = progressiveJpeg();
    Image image = decodeImage(jpeg.data(), jpeg.size());
    EXPECT_EQ(image.width, 32u);

    std::vector<uint8_t> few = withFirstScanRepeated(jpeg, 20);
    EXPECT_NO_THROW(decodeImage(few.data(), few.size()));

    std::vector<uint8_t> many = withFirstScanRepeated(jpeg, 600);
    try {
        decodeImage(many.data(), many.size());
        ADD_FAILURE() << "600 extra scans were decoded";
    } catch (const ImagingError& e) {
        EXPECT_EQ(e.status(), kBadImage);
        EXPECT_NE(std::string(e.what()).find("scans"), std::string::npos) << e.what();
    }
}

// A 16 x 8 CMYK JPEG, left half one colour, right half another. libjpeg writes the Adobe
// marker for CMYK, so the values are read as inverted ink, as such files store them.
std::vector<uint8_t> cmykJpeg(const uint8_t left[4], const uint8_t right[4])
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Full quality keeps the coding error within the small tolerance of the test.
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(16 * 4);
    // The colours change at column 8, the edge of a JPEG block, so each block is flat and neither
    // colour bleeds into the other.
    for (int x = 0; x < 16; ++x)
        std::copy(x < 8 ? left : right, (x < 8 ? left : right) + 4, row.begin() + x * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> result(buffer, buffer + size);
    std::free(buffer);
    return result;
}

TEST(JpegDecoderDetailTest, AdobeCmykBecomesRgb)
{
    const uint8_t white[4] = {255, 255, 255, 255};   // no ink at all
    const uint8_t magenta[4] = {255, 0, 255, 255};   // full magenta ink only
    std::vector<uint8_t> jpeg = cmykJpeg(white, magenta);
    Image image = decodeImage(jpeg.data(), jpeg.size());
    ASSERT_EQ(image.channels, 3u);
    ASSERT_EQ(image.width, 16u);
    // Allows each channel to be off by 3 for lossy coding and rounding.
    auto near = [](const uint8_t* p, int r, int g, int b) {
        return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
    };
    // Row 4 of 8, at 16 pixels of 3 bytes. Columns 1 and 14 lie well inside the left and right
    // halves.
    const uint8_t* middleRow = image.pixels.data() + 4 * 16 * 3;
    EXPECT_TRUE(near(middleRow + 1 * 3, 255, 255, 255));
    EXPECT_TRUE(near(middleRow + 14 * 3, 255, 0, 255));
}

} // namespace

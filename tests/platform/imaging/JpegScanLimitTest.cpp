/*
 * Checks that a progressive JPEG with a huge number of scans is refused while a moderately long
 * one still decodes. libjpeg writes a small valid file in memory, a byte-level helper multiplies
 * its first scan, and decodeImage gets the results. Each added scan costs the decoder work without
 * making the picture larger, so a limit on the dimensions would not catch it.
 */
#include "platform/imaging/ImageDecoder.h"

#include <gtest/gtest.h>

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
    // The error handler must be in place before the create call, which may already use it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 32;
    cinfo.image_height = 16;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Turns the default single-scan settings into a progressive script, so it has to follow
    // jpeg_set_defaults.
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(32 * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(i * 7 + cinfo.next_scanline * 13);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> result(buffer, buffer + size);
    // libjpeg allocated this memory, and destroying the compressor does not release it.
    std::free(buffer);
    return result;
}

// The file with its first scan (header and entropy-coded data) repeated.
std::vector<uint8_t> withFirstScanRepeated(const std::vector<uint8_t>& jpeg, int copies)
{
    size_t begin = 0, end = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            begin = i;
            break;
        }
    // Skips stuffed bytes (FF 00) and restart markers (FF D0 to FF D7), which occur inside a scan;
    // the first other marker ends it.
    for (size_t i = begin + 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] != 0x00 && (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7)) {
            end = i;
            break;
        }
    std::vector<uint8_t> result(jpeg.begin(), jpeg.begin() + long(end));
    for (int k = 0; k < copies; ++k)
        result.insert(result.end(), jpeg.begin() + long(begin), jpeg.begin() + long(end));
    result.insert(result.end(), jpeg.begin() + long(end), jpeg.end());
    return result;
}

TEST(JpegScanLimitTest, EndlessProgressiveScansAreRefused)
{
    std::vector<uint8_t> jpeg = progressiveJpeg();
    Image image = decodeImage(jpeg.data(), jpeg.size());
    EXPECT_EQ(image.width, 32u);

    std::vector<uint8_t> few = withFirstScanRepeated(jpeg, 20);
    EXPECT_NO_THROW(decodeImage(few.data(), few.size()));

    // 601 scans in place of the first one. The status and the word in the message together tie the
    // refusal to the number of scans.
    std::vector<uint8_t> many = withFirstScanRepeated(jpeg, 600);
    try {
        decodeImage(many.data(), many.size());
        ADD_FAILURE() << "600 extra scans were decoded";
    } catch (const ImagingError& e) {
        EXPECT_EQ(e.status(), kBadImage);
        EXPECT_NE(std::string(e.what()).find("scans"), std::string::npos) << e.what();
    }
}

} // namespace

/*
 * Tests the area scaler and the JPEG encoder, using the decoder to supply pictures and to read
 * results back. Small scaler cases have answers worked out by hand, and a larger one checks that
 * the mean brightness survives. The encoder's output is judged from outside: ffprobe reads its
 * size, ffmpeg its pixels, and a byte scan its quantisation table. Both are also given buffers or
 * parameters that do not fit and must throw ImagingError.
 */
#include "ImagingFixtures.h"

#include "platform/imaging/AreaScaler.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/JpegEncoder.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace platform::imaging;
using namespace imaging_test;

// Does not check the pixel count against the size, which lets the tests build images with too few
// bytes on purpose.
Image gray(uint32_t width, uint32_t height, std::vector<uint8_t> pixels)
{
    return Image{width, height, 1, std::move(pixels)};
}

TEST(AreaScalerTest, AveragesTheCoveredArea)
{
    // Each expected value is the mean weighted by covered area. In the 3 to 2 case the first
    // output pixel covers all of 0 and half of 90: 45 / 1.5 = 30. In the 4 x 2 case the left block
    // gives (0 + 100 + 200 + 40) / 4 = 85. The last case has a mean of 127.5, which must round up
    // to 128.
    struct Case {
        Image source;
        uint32_t width, height;
        std::vector<uint8_t> expected;
    } cases[] = {
        // Whole pixels: plain 2 x 2 means.
        {gray(4, 2, {0, 100, 10, 30, 200, 40, 50, 70}), 2, 1, {85, 40}},
        // Fractional cover: 1.5 input pixels per output pixel.
        {gray(3, 1, {0, 90, 180}), 2, 1, {30, 150}},
        // Enlarging blends only where an output pixel straddles two inputs.
        {gray(2, 1, {0, 90}), 3, 1, {0, 45, 90}},
        {gray(5, 3, std::vector<uint8_t>(15, 77)), 2, 2, {77, 77, 77, 77}},
        {gray(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {Image{2, 1, 3, {255, 0, 10, 0, 255, 20}}, 1, 1, {128, 128, 15}},
    };
    for (const Case& c : cases) {
        Image scaled = scaleImageArea(c.source, c.width, c.height);
        EXPECT_EQ(scaled.width, c.width);
        EXPECT_EQ(scaled.height, c.height);
        EXPECT_EQ(scaled.channels, c.source.channels);
        EXPECT_EQ(scaled.pixels, c.expected);
    }
    // Three bytes cannot fill 2 x 2 pixels, and the next line asks for a width of 0.
    EXPECT_THROW(scaleImageArea(gray(2, 2, {1, 2, 3}), 1, 1), ImagingError);
    EXPECT_THROW(scaleImageArea(gray(1, 1, {1}), 0, 1), ImagingError);
}

TEST(AreaScalerTest, ShrinkingKeepsTheMeanOfEveryChannel)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    std::vector<uint8_t> png = makeImage("mean.png", "testsrc=size=640x480", "");
    Image source = decodeImage(png.data(), png.size());
    // 640 / 299 and 480 / 224 are not whole numbers, so output pixels cover fractions of input
    // pixels in both directions. The tolerance below leaves room for rounding each output to a
    // byte.
    Image scaled = scaleImageArea(source, 299, 224);
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(mean(scaled.pixels, 3, c), mean(source.pixels, 3, c), 0.6) << "channel " << c;
}

// Quantisation table 0 (luminance) of a JPEG, in file order.
std::vector<int> luminanceTable(const std::vector<uint8_t>& jpeg)
{
    // Looks for a table marker FF DB. Two length bytes follow, then a byte with the precision in
    // its high half and the table number in its low half; both must be 0 for 8-bit table 0. The 64
    // entries start at i + 5. Returns an empty vector if nothing matches.
    for (size_t i = 2; i + 4 + 64 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB && (jpeg[i + 4] & 0x0F) == 0 && (jpeg[i + 4] >> 4) == 0)
            return std::vector<int>(jpeg.begin() + long(i) + 5, jpeg.begin() + long(i) + 69);
    return {};
}

TEST(JpegEncoderTest, WritesAJpegOthersReadAtQuality95)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    std::vector<uint8_t> png = makeImage("encode.png", "testsrc=size=320x240,format=rgba", "-pix_fmt rgba");
    Image source = decodeImage(png.data(), png.size());
    ASSERT_EQ(source.channels, 4u);
    std::vector<uint8_t> jpeg = encodeJpeg(source, 0.95f);
    std::string path = scratchFolder() + "/encoded.jpg";
    writeFile(path, jpeg);

    Probe probe = ffprobe(path);
    // ffmpeg's codec name for JPEG pictures.
    EXPECT_EQ(probe.codec, "mjpeg");
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 240);

    // ffmpeg's decoding is close to the source: the alpha channel dropped, the colours kept.
    std::vector<uint8_t> decoded = ffmpegPixels(path, "rgb24");
    ASSERT_EQ(decoded.size(), size_t(320) * 240 * 3);
    double squared = 0;
    // The decoded pixels have 3 bytes and the source pixels 4, hence the two strides; the source's
    // alpha byte is skipped.
    for (size_t i = 0; i < size_t(320) * 240; ++i)
        for (int c = 0; c < 3; ++c) {
            double d = double(decoded[i * 3 + c]) - source.pixels[i * 4 + c];
            squared += d * d;
        }
    // Peak signal-to-noise ratio in decibels, from the mean squared error over all samples. The
    // limit of 25 allows a mean squared error of about 205.
    double psnr = 10 * std::log10(255.0 * 255.0 / (squared / (320.0 * 240 * 3)));
    EXPECT_GT(psnr, 25.0); // the sharp colour edges of the pattern suffer from chroma subsampling

    // libjpeg's quality 95 scales the standard luminance table by a tenth.
    static const int standard[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
                                     14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
                                     18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    std::vector<int> expected;
    // Quality 95 gives a scale of 200 - 2 * 95 = 10 percent, rounded to the nearest: 16 becomes
    // 210 / 100 = 2 and 61 becomes 660 / 100 = 6.
    for (int q : standard)
        expected.push_back(std::max(1, (q * 10 + 50) / 100));
    std::vector<int> table = luminanceTable(jpeg);
    // The file stores the table in zigzag order and the list above is in rows. Sorting both
    // compares the values without needing the order.
    std::sort(expected.begin(), expected.end());
    std::sort(table.begin(), table.end());
    EXPECT_EQ(table, expected);
}

TEST(JpegEncoderTest, GrayStaysGrayAndBadInputIsRefused)
{
    Image source = gray(16, 8, std::vector<uint8_t>(128, 200));
    std::vector<uint8_t> jpeg = encodeJpeg(source, 0.95f);
    Image back = decodeImage(jpeg.data(), jpeg.size());
    EXPECT_EQ(back.channels, 1u);
    EXPECT_EQ(back.width, 16u);
    EXPECT_NEAR(mean(back.pixels, 1, 0), 200, 1);
    // 16 x 8 gray pixels need 128 bytes, not 2. The next line passes a quality above 1.
    EXPECT_THROW(encodeJpeg(gray(16, 8, {1, 2}), 0.95f), ImagingError);
    EXPECT_THROW(encodeJpeg(source, 1.5f), ImagingError);
}

} // namespace

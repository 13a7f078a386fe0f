#include "ImagingFixtures.h"

#include "platform/imaging/ImageDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace platform::imaging;
using namespace imaging_test;

struct DecodeCase {
    const char* file;
    const char* source;
    const char* options;
    ImageType type;
    uint32_t width, height, channels;
    const char* referenceFormat; // ffmpeg's decoding in our channel layout
    double tolerance;            // largest allowed difference of channel means; 0: pixels equal
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.file; }

class ImageDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ImageDecoderTest, MatchesAnIndependentDecoder)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const DecodeCase& c = GetParam();
    std::vector<uint8_t> bytes = makeImage(c.file, c.source, c.options);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(detectImageType(bytes.data(), bytes.size()), c.type);

    ImageHeader header = readImageHeader(bytes.data(), bytes.size());
    EXPECT_EQ(header.type, c.type);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);

    Image image = decodeImage(bytes.data(), bytes.size());
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    ASSERT_EQ(image.channels, c.channels);
    std::vector<uint8_t> reference = ffmpegPixels(scratchFolder() + "/" + c.file, c.referenceFormat);
    ASSERT_EQ(reference.size(), image.pixels.size());
    if (c.tolerance == 0) {
        EXPECT_TRUE(reference == image.pixels);
    } else {
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR(mean(image.pixels, c.channels, ch), mean(reference, c.channels, ch), c.tolerance) << "channel " << ch;
    }
}

const char* kTestPattern = "testsrc=size=640x480";

INSTANTIATE_TEST_SUITE_P(Formats, ImageDecoderTest, ::testing::Values(
    DecodeCase{"rgb.png", kTestPattern, "", ImageType::Png, 640, 480, 3, "rgb24", 0},
    DecodeCase{"rgba.png", "testsrc=size=64x48,format=rgba,colorchannelmixer=aa=0.5", "-pix_fmt rgba", ImageType::Png, 64, 48, 4, "rgba", 0},
    DecodeCase{"gray.png", kTestPattern, "-pix_fmt gray", ImageType::Png, 640, 480, 1, "gray", 0},
    DecodeCase{"deep.png", "testsrc=size=100x75", "-pix_fmt rgb48be", ImageType::Png, 100, 75, 3, "rgb24", 1.0},
    DecodeCase{"palette.png", "testsrc=size=90x60", "-pix_fmt pal8", ImageType::Png, 90, 60, 3, "rgb24", 0},
    DecodeCase{"colour.jpg", kTestPattern, "-q:v 2", ImageType::Jpeg, 640, 480, 3, "rgb24", 1.0},
    DecodeCase{"odd444.jpg", "testsrc=size=321x123", "-pix_fmt yuvj444p -q:v 2", ImageType::Jpeg, 321, 123, 3, "rgb24", 1.0},
    DecodeCase{"pattern.gif", "testsrc=size=160x120", "", ImageType::Gif, 160, 120, 3, "rgb24", 0}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

uint32_t crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG that claims width x height; only its signature and header chunk are real.
std::vector<uint8_t> pngHeaderClaiming(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(uint8_t(v >> shift));
    png.insert(png.end(), {8, 2, 0, 0, 0});
    uint32_t crc = crc32(png.data() + 12, 17);
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(uint8_t(crc >> shift));
    // An empty data chunk, so the header is read to its end and the pixels are due.
    const uint8_t idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    png.insert(png.end(), idat, idat + 8);
    crc = crc32(idat + 4, 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(uint8_t(crc >> shift));
    return png;
}

// Changes the frame size in a JPEG's start-of-frame segment.
std::vector<uint8_t> jpegClaiming(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            break;
        }
    return jpeg;
}

TEST(ImageDecoderFailureTest, BrokenAndHostileDataGiveErrorsNeverCrashes)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    std::vector<uint8_t> png = makeImage("broken.png", "testsrc=size=200x150", "");
    std::vector<uint8_t> jpeg = makeImage("broken.jpg", "testsrc=size=200x150", "-q:v 3");
    std::vector<uint8_t> gif = makeImage("broken.gif", "testsrc=size=200x150", "");
    ASSERT_FALSE(png.empty() || jpeg.empty() || gif.empty());
    auto cut = [](const std::vector<uint8_t>& v, size_t n) { return std::vector<uint8_t>(v.begin(), v.begin() + std::min(n, v.size())); };

    std::vector<uint8_t> noise(4096);
    std::mt19937 random(7);
    for (auto& b : noise)
        b = uint8_t(random());
    std::vector<uint8_t> noisyJpeg = jpeg;
    for (size_t i = jpeg.size() / 2; i < jpeg.size() - 2; ++i)
        noisyJpeg[i] = uint8_t(random());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t status;
    } cases[] = {
        {"empty", {}, kUnknownFormat},
        {"noise", noise, kUnknownFormat},
        {"bitmap", {'B', 'M', 0, 0, 0, 0}, kUnknownFormat},
        {"png signature only", cut(png, 8), kBadHeader},
        {"png cut in its pixels", cut(png, png.size() / 2), kBadImage},
        {"png claiming 70000 x 10", pngHeaderClaiming(70000, 10), kBadHeader},
        {"png claiming 20000 x 20000", pngHeaderClaiming(20000, 20000), kTooLarge},
        {"png claiming 0 x 5", pngHeaderClaiming(0, 5), kBadHeader},
        {"jpeg markers only", cut(jpeg, 3), kBadHeader},
        {"jpeg cut in its pixels", cut(jpeg, jpeg.size() / 2), kBadImage},
        {"jpeg with noise in its pixels", noisyJpeg, 0},
        {"jpeg claiming 60000 x 60000", jpegClaiming(jpeg, 60000, 60000), kTooLarge},
        {"gif header only", cut(gif, 13), kBadHeader},
        {"gif cut in its pixels", cut(gif, gif.size() / 2), kBadImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Image image = decodeImage(c.bytes.data(), c.bytes.size());
            // Only damage that the decoder repairs may pass, and then with a whole image.
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height * image.channels);
        } catch (const ImagingError& e) {
            if (c.status != 0) {
                EXPECT_EQ(e.status(), c.status) << e.what();
            }
            EXPECT_STRNE(e.what(), "");
        }
    }
}

} // namespace

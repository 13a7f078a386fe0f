/*
 * Checks the image decoder against ffmpeg and against bytes laid out by hand. The parameterised
 * test has ffmpeg make one picture per table row, decodes it both ways and compares pixels or
 * channel means. The bitmap test uses literal files whose pixels can be worked out on paper. The
 * failure tests damage real pictures or claim sizes in bare headers through the small patching
 * helpers, and expect a whole image or an ImagingError. makeImage leaves each picture in the
 * shared scratch folder, so it has to run before ffmpegPixels reads the same name.
 */
#include "ImagingFixtures.h"

#include "platform/imaging/ImageDecoder.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace platform::imaging;
using namespace imaging_test;

// One row of the format table: how ffmpeg should make the picture, and what the decoder must
// report for it. The file name's extension also tells ffmpeg which format to write.
struct DecodeCase {
    const char* file;
    const char* source;
    // Pasted unquoted into the ffmpeg command, so several options may be given in one string.
    const char* options;
    ImageType type;
    uint32_t width, height, channels;
    const char* referenceFormat; // ffmpeg's decoding in our channel layout
    double tolerance;            // largest allowed difference of channel means; 0: pixels equal
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.file; }

class ImageDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ImageDecoderTest, MatchesAnIndependentDecoder)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const DecodeCase& c = GetParam();
    std::vector<uint8_t> bytes = makeImage(c.file, c.source, c.options);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(detectImageType(bytes.data(), bytes.size()), c.type);

    // The header is read on its own as well, so that its size and the decoded image's size are
    // both held to the same expected values.
    ImageHeader header = readImageHeader(bytes.data(), bytes.size());
    EXPECT_EQ(header.type, c.type);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);

    Image image = decodeImage(bytes.data(), bytes.size());
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    ASSERT_EQ(image.channels, c.channels);
    std::vector<uint8_t> reference = ffmpegPixels(scratchFolder() + "/" + c.file, c.referenceFormat);
    // Equal sizes are asserted first: a different pixel count or channel layout would make the
    // comparison below meaningless.
    ASSERT_EQ(reference.size(), image.pixels.size());
    if (c.tolerance == 0) {
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing two whole
        // pixel buffers.
        EXPECT_TRUE(reference == image.pixels);
    } else {
        // Two decoders may round lossy or rescaled samples differently, so only the mean of each
        // channel is compared here.
        for (uint32_t ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR(mean(image.pixels, c.channels, ch), mean(reference, c.channels, ch), c.tolerance) << "channel " << ch;
    }
}

const char* kTestPattern = "testsrc=size=640x480";

// Tolerance 0 marks formats whose samples come back exactly; JPEG, 16-bit PNG and the 5- and 6-bit
// bitmaps get 1.0. Palette pictures are expected as three channels. The odd bitmap widths exercise
// row padding: 161 pixels of 3 bytes are 483 bytes, stored as 484.
INSTANTIATE_TEST_SUITE_P(Formats, ImageDecoderTest, ::testing::Values(
    DecodeCase{"rgb.png", kTestPattern, "", ImageType::Png, 640, 480, 3, "rgb24", 0},
    DecodeCase{"rgba.png", "testsrc=size=64x48,format=rgba,colorchannelmixer=aa=0.5", "-pix_fmt rgba", ImageType::Png, 64, 48, 4, "rgba", 0},
    DecodeCase{"gray.png", kTestPattern, "-pix_fmt gray", ImageType::Png, 640, 480, 1, "gray", 0},
    DecodeCase{"deep.png", "testsrc=size=100x75", "-pix_fmt rgb48be", ImageType::Png, 100, 75, 3, "rgb24", 1.0},
    DecodeCase{"palette.png", "testsrc=size=90x60", "-pix_fmt pal8", ImageType::Png, 90, 60, 3, "rgb24", 0},
    DecodeCase{"colour.jpg", kTestPattern, "-q:v 2", ImageType::Jpeg, 640, 480, 3, "rgb24", 1.0},
    DecodeCase{"odd444.jpg", "testsrc=size=321x123", "-pix_fmt yuvj444p -q:v 2", ImageType::Jpeg, 321, 123, 3, "rgb24", 1.0},
    DecodeCase{"pattern.gif", "testsrc=size=160x120", "", ImageType::Gif, 160, 120, 3, "rgb24", 0},
    DecodeCase{"bgr24.bmp", "testsrc=size=161x99", "-pix_fmt bgr24", ImageType::Bmp, 161, 99, 3, "rgb24", 0},
    DecodeCase{"bgra.bmp", "testsrc=size=64x48,format=rgba,colorchannelmixer=aa=0.25", "-pix_fmt bgra", ImageType::Bmp, 64, 48, 4, "rgba", 0},
    DecodeCase{"rgb565.bmp", "testsrc=size=65x33", "-pix_fmt rgb565le", ImageType::Bmp, 65, 33, 3, "rgb24", 1.0},
    DecodeCase{"rgb555.bmp", "testsrc=size=65x33", "-pix_fmt rgb555le", ImageType::Bmp, 65, 33, 3, "rgb24", 1.0},
    DecodeCase{"pal8.bmp", "testsrc=size=90x61", "-pix_fmt pal8", ImageType::Bmp, 90, 61, 3, "rgb24", 0},
    DecodeCase{"nibbles.bmp", "testsrc=size=91x61", "-pix_fmt rgb4_byte", ImageType::Bmp, 91, 61, 3, "rgb24", 0},
    DecodeCase{"mono.bmp", "testsrc=size=93x17", "-pix_fmt monob", ImageType::Bmp, 93, 17, 3, "rgb24", 0}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) {
        // Test names may hold only letters, digits and underscores, so rgb.png becomes rgb_png.
        // The results must stay unique within the suite, which limits how alike two file names may
        // be.
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// The CRC-32 that PNG chunks carry, worked out bit by bit. Subtracting the low bit from 0u gives a
// mask of all ones or all zeros, so the polynomial is applied only when a 1 is shifted out.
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
    // The 8-byte signature, then the header chunk's big-endian data length of 13 and its type.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(uint8_t(v >> shift));
    // Bit depth 8, colour type 2 (RGB), and zero for compression, filter and interlace methods.
    // With the two sizes this makes the 13 data bytes.
    png.insert(png.end(), {8, 2, 0, 0, 0});
    // A chunk's CRC covers its type and data but not its length, so it starts at 12 (8 signature
    // bytes plus 4 length bytes) and spans 4 + 13 = 17 bytes. A wrong value could get the file
    // refused for its checksum instead of its claimed size.
    uint32_t crc = crc32(png.data() + 12, 17);
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(uint8_t(crc >> shift));
    // An empty data chunk, so the header is read to its end and the pixels are due.
    const uint8_t idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    png.insert(png.end(), idat, idat + 8);
    // The chunk has no data, so the CRC covers just the four type bytes.
    crc = crc32(idat + 4, 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(uint8_t(crc >> shift));
    return png;
}

// Changes the frame size in a JPEG's start-of-frame segment.
std::vector<uint8_t> jpegClaiming(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height)
{
    // Starts behind the two-byte start-of-image marker and scans for a baseline (C0) or
    // progressive (C2) frame header. After the marker come two length bytes and one precision
    // byte, so the height is at i + 5 and the width at i + 7, both big-endian: 60000 is stored as
    // EA 60. Without such a marker the bytes are returned unchanged.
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

// Works on a copy, so one original can serve many cases and calls can be nested. 40000 (0x9C40) is
// written as 40 9C 00 00. at() throws if the field lies outside the vector.
std::vector<uint8_t> withLe32(std::vector<uint8_t> v, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        v.at(at + i) = uint8_t(value >> (8 * i));
    return v;
}

std::vector<uint8_t> withLe16(std::vector<uint8_t> v, size_t at, uint16_t value)
{
    v.at(at) = uint8_t(value);
    v.at(at + 1) = uint8_t(value >> 8);
    return v;
}

// Two bitmaps small enough to check by hand. In the first, the pixels start at 62 = 14 + 40 + 2 *
// 4 (file header, info header, palette), and each row of two indices is padded to four bytes.
TEST(BmpDecoderTest, TopDownRowsAndShortPalettes)
{
    // 2 x 2, 8 bits per pixel, top-down (negative height), a palette of two entries only.
    std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,
                                40, 0, 0, 0, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 8, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                0x10, 0x20, 0x30, 0, 0xA0, 0xB0, 0xC0, 0,
                                0, 1, 0, 0, 1, 9, 0, 0};
    Image image = decodeImage(bmp.data(), bmp.size());
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    // First row as stored first; index 9 lies past the palette and reads as black.
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xC0, 0xB0, 0xA0, 0xC0, 0xB0, 0xA0, 0, 0, 0}));

    // 32-bit pixels whose fourth byte is zero everywhere carry no alpha.
    std::vector<uint8_t> plain = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
                                  40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0x01, 0x02, 0x03, 0x00};
    // The pixel is stored blue, green, red, so 01 02 03 must come out as 3, 2, 1.
    image = decodeImage(plain.data(), plain.size());
    EXPECT_EQ(image.channels, 3u);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{3, 2, 1}));
}

TEST(ImageDecoderFailureTest, MutatedImagesDecodeOrFailCleanly)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    // A fixed seed gives the same sequence of changes on every run, so a failing round can be
    // repeated.
    std::mt19937 random(2024);
    for (const char* name : {"fuzz.png", "fuzz.jpg", "fuzz.gif", "fuzz.bmp"}) {
        // A paletted bitmap puts a colour table within reach of the changes too.
        std::string options = std::string(name) == "fuzz.bmp" ? "-pix_fmt pal8" : "";
        std::vector<uint8_t> original = makeImage(name, "testsrc=size=48x32", options);
        ASSERT_FALSE(original.empty());
        // Each round starts from the undamaged picture, so damage does not build up. Round 7
        // changes four bytes anywhere in the file; round 10 changes three within the first 128 and
        // then cuts the file short.
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> bytes = original;
            // A few bytes changed, mostly in the headers where the sizes and tables live.
            for (int k = 0; k < 1 + round % 4; ++k) {
                // The first four bytes are left alone so that the format is still recognised and
                // the damage reaches the format's own decoder. limit must be above 4, or the
                // remainder below would divide by zero.
                size_t limit = round % 2 ? bytes.size() : std::min<size_t>(bytes.size(), 128);
                bytes[4 + random() % (limit - 4)] = uint8_t(random());
            }
            // Keeps at least 8 bytes and drops at least one.
            if (round % 5 == 0)
                bytes.resize(8 + random() % (bytes.size() - 8));
            // Both outcomes are fine: a picture whose buffer matches its stated size, or an
            // ImagingError. Another type of exception leaves the loop and fails the test.
            try {
                Image image = decodeImage(bytes.data(), bytes.size());
                EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height * image.channels);
            } catch (const ImagingError&) {
            }
        }
    }
}

TEST(ImageDecoderFailureTest, BrokenAndHostileDataGiveErrorsNeverCrashes)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    std::vector<uint8_t> png = makeImage("broken.png", "testsrc=size=200x150", "");
    std::vector<uint8_t> jpeg = makeImage("broken.jpg", "testsrc=size=200x150", "-q:v 3");
    std::vector<uint8_t> gif = makeImage("broken.gif", "testsrc=size=200x150", "");
    std::vector<uint8_t> bmp = makeImage("broken.bmp", "testsrc=size=20x10", "-pix_fmt bgr24");
    // The cases below subtract from these sizes and patch fixed offsets. With an empty vector,
    // jpeg.size() - 2 would wrap round to a huge loop limit.
    ASSERT_FALSE(png.empty() || jpeg.empty() || gif.empty() || bmp.empty());
    auto cut = [](const std::vector<uint8_t>& v, size_t n) { return std::vector<uint8_t>(v.begin(), v.begin() + std::min(n, v.size())); };

    std::vector<uint8_t> noise(4096);
    std::mt19937 random(7);
    for (auto& b : noise)
        b = uint8_t(random());
    std::vector<uint8_t> noisyJpeg = jpeg;
    // Overwrites the second half but spares the last two bytes, where the end-of-image marker
    // stands, so the headers and the end stay intact.
    for (size_t i = jpeg.size() / 2; i < jpeg.size() - 2; ++i)
        noisyJpeg[i] = uint8_t(random());

    // Each case names the exact error it must give, which shows that the right check refused it.
    // Status 0 means that the data may decode or fail. The bitmap offsets are 10 for the pixel
    // offset, 14 for the header size, 18 and 22 for width and height, 28 for bits per pixel and 30
    // for compression.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t status;
    } cases[] = {
        {"empty", {}, kUnknownFormat},
        {"noise", noise, kUnknownFormat},
        {"bitmap header cut short", {'B', 'M', 0, 0, 0, 0}, kBadHeader},
        {"bitmap cut in its pixels", cut(bmp, bmp.size() - 10), kBadImage},
        {"bitmap run-length coded", withLe32(bmp, 30, 1), kUnsupported},
        {"bitmap with 7 bits per pixel", withLe16(bmp, 28, 7), kUnsupported},
        {"bitmap claiming 70000 wide", withLe32(bmp, 18, 70000), kTooLarge},
        {"bitmap claiming 40000 x 40000", withLe32(withLe32(bmp, 18, 40000), 22, 40000), kTooLarge},
        {"bitmap with a pixel offset past the end", withLe32(bmp, 10, 0x7FFFFFF0), kBadImage},
        {"bitmap header size past the end", withLe32(bmp, 14, 0xFFFFFFF0), kBadHeader},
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
            // For the empty case data() may be null, with a size of 0.
            Image image = decodeImage(c.bytes.data(), c.bytes.size());
            // Only damage that the decoder repairs may pass, and then with a whole image.
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height * image.channels);
        } catch (const ImagingError& e) {
            // With status 0 any ImagingError code will do, but its message still has to say
            // something.
            if (c.status != 0) {
                EXPECT_EQ(e.status(), c.status) << e.what();
            }
            EXPECT_STRNE(e.what(), "");
        }
    }
}

} // namespace

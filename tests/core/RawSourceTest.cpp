/*
 * Feeds headerless sample bytes to RawSource and checks the PCM it hands out, its length and its
 * seeking. Each test writes the bytes to a scratch file and opens it either directly or as a pipe
 * through the fixture's open(). Integers come out in signed 32-bit containers with the sample in
 * the top bits, while floats keep their width and change at most their byte order. A disk file has
 * a known length and seeks both ways; a pipe has no known length and can only skip forward.
 */
#include "core/RawSource.h"

#include "tests/support/Files.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace testsupport;

namespace {

// The raw stream description as the option parser builds it.
AudioStreamBasicDescription rawFormat(uint32_t flags, uint32_t bits, uint32_t channels, double rate = 44100)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    // Widths such as 20 bits do not fill their bytes and so go without the packed flag.
    f.mFormatFlags = flags | (bits % 8 == 0 ? uint32_t(kAudioFormatFlagIsPacked) : 0u);
    f.mBitsPerChannel = bits;
    f.mChannelsPerFrame = channels;
    // Rounds up to whole bytes: 20 bits take (20 + 7) / 8 = 3 bytes per sample.
    f.mBytesPerFrame = f.mBytesPerPacket = (bits + 7) / 8 * channels;
    f.mFramesPerPacket = 1;
    return f;
}

constexpr uint32_t kSigned = kAudioFormatFlagIsSignedInteger;
constexpr uint32_t kFloat = kAudioFormatFlagIsFloat;
constexpr uint32_t kBig = kAudioFormatFlagIsBigEndian;

std::vector<uint8_t> le32s(std::initializer_list<uint32_t> v)
{
    ByteWriter b;
    for (uint32_t x : v)
        b.u32(x);
    return b.data();
}

class RawSourceTest : public ::testing::Test {
protected:
    std::shared_ptr<RawSource> open(const std::vector<uint8_t>& bytes, const AudioStreamBasicDescription& f,
                                    bool pipe = false)
    {
        // The name is the same on each call, so a test has to be finished with one source before
        // it opens the next.
        std::string path = m_dir.file("in.raw");
        writeBytes(path, bytes);
        return std::make_shared<RawSource>(pipe ? pipeFrom(path) : openFile(path, "rb"), f);
    }
    ScratchDir m_dir;
};

TEST_F(RawSourceTest, ConvertsEveryLayoutToPipelinePCM)
{
    double one = 1.0;
    uint8_t d[8];
    std::memcpy(d, &one, 8);
    struct Case {
        const char* name;
        AudioStreamBasicDescription format;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        // 20 is signed integer plus aligned high (4 + 16), 12 is signed integer plus packed (4 +
        // 8), 9 is float plus packed (1 + 8).
        uint32_t outFlags, outBytesPerFrame;
    };
    // Unsigned input is shifted by half its range: 0x80 becomes 0 and 0x00 the lowest value,
    // 0x80000000. The 20-bit sample already sits at the top of its three bytes, so 0x123400
    // becomes 0x12340000.
    const Case cases[] = {
        {"S16LE", rawFormat(kSigned, 16, 1), {0x34, 0x12, 0x00, 0x80}, le32s({0x12340000, 0x80000000}), 20, 4},
        {"S16BE", rawFormat(kSigned | kBig, 16, 1), {0x12, 0x34}, le32s({0x12340000}), 20, 4},
        {"U8", rawFormat(0, 8, 1), {0x80, 0xFF, 0x00}, le32s({0, 0x7F000000, 0x80000000}), 20, 4},
        {"U16BE", rawFormat(kBig, 16, 1), {0x80, 0x00, 0x00, 0x01}, le32s({0, 0x80010000}), 20, 4},
        {"S24BE", rawFormat(kSigned | kBig, 24, 1), {0x12, 0x34, 0x56}, le32s({0x12345600}), 20, 4},
        {"S20LE", rawFormat(kSigned, 20, 1), {0x00, 0x34, 0x12}, le32s({0x12340000}), 20, 4},
        {"S32BE", rawFormat(kSigned | kBig, 32, 1), {0x12, 0x34, 0x56, 0x78}, le32s({0x12345678}), 12, 4},
        {"U32LE", rawFormat(0, 32, 1), {0, 0, 0, 0x80}, le32s({0}), 12, 4},
        {"F32BE", rawFormat(kFloat | kBig, 32, 1), {0x3F, 0x80, 0, 0}, le32s({0x3F800000}), 9, 4},
        {"F64BE", rawFormat(kFloat | kBig, 64, 1), {d[7], d[6], d[5], d[4], d[3], d[2], d[1], d[0]},
         {d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]}, 9, 8},
        {"S16LE stereo", rawFormat(kSigned, 16, 2), {1, 2, 3, 4}, le32s({0x02010000, 0x04030000}), 20, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = open(c.in, c.format);
        const auto& f = src->getSampleFormat();
        EXPECT_EQ(f.mFormatFlags, c.outFlags);
        EXPECT_EQ(f.mBitsPerChannel, c.format.mBitsPerChannel);
        EXPECT_EQ(f.mBytesPerFrame, c.outBytesPerFrame);
        EXPECT_EQ(f.mBytesPerPacket, c.outBytesPerFrame);
        EXPECT_EQ(f.mChannelsPerFrame, c.format.mChannelsPerFrame);
        EXPECT_EQ(f.mFramesPerPacket, 1u);
        EXPECT_EQ(f.mReserved, 0u);
        EXPECT_EQ(src->getChannels(), nullptr);
        std::vector<uint8_t> buf(64);
        // 16 frames are more than any case holds, so the read has to stop at the end of the input.
        size_t n = src->readSamples(buf.data(), 16);
        EXPECT_EQ(n * f.mBytesPerFrame, c.out.size());
        buf.resize(c.out.size());
        EXPECT_EQ(buf, c.out);
        EXPECT_EQ(src->getPosition(), n);
    }
}

TEST_F(RawSourceTest, DiskFileLengthRoundsDownAndTrailingBytesAreNeverDelivered)
{
    auto src = open(std::vector<uint8_t>(1000), rawFormat(kSigned, 16, 2));
    EXPECT_EQ(src->length(), 250u);
    EXPECT_TRUE(src->isSeekable());

    src = open(std::vector<uint8_t>(1003), rawFormat(kSigned, 16, 2));
    EXPECT_EQ(src->length(), 250u);
    std::vector<int32_t> buf(2 * 300);
    EXPECT_EQ(src->readSamples(buf.data(), 300), 250u);
    EXPECT_EQ(src->readSamples(buf.data(), 300), 0u);
    // Frame 249 is the last of 250, so one frame is left to read.
    src->seekTo(249);
    EXPECT_EQ(src->readSamples(buf.data(), 300), 1u);
    EXPECT_THROW(src->seekTo(-1), std::runtime_error);
}

TEST_F(RawSourceTest, StandardInputSkipsForwardAndCannotGoBack)
{
    std::vector<uint8_t> bytes(400);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i / 4);   // every byte of frame i holds i
    auto src = open(bytes, rawFormat(kSigned, 16, 2), true);
    EXPECT_EQ(src->length(), kUnknownLength);
    EXPECT_FALSE(src->isSeekable());
    src->seekTo(10);
    EXPECT_EQ(src->getPosition(), 10u);
    int32_t s[2];
    ASSERT_EQ(src->readSamples(s, 1), 1u);
    EXPECT_EQ(uint32_t(s[0]), 0x0A0A0000u);
    try {
        // The position is 11 after the read, so frame 3 is gone.
        src->seekTo(3);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot seek back the input");
    }
    // Skipping past the end is no error: it stops at 400 / 4 = 100 frames.
    src->seekTo(1000);
    EXPECT_EQ(src->getPosition(), 100u);
    EXPECT_EQ(src->readSamples(s, 1), 0u);
}

} // namespace

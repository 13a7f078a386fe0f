// The raw PCM format texts and the channel order that feeds the codec from WAVE-ordered input.

#include <gtest/gtest.h>

#include "core/ChannelLayout.h"
#include "driver/BatchLoop.h"
#include "driver/EncodeFile.h"

namespace {

// The flag values are Core Audio's: 1 float, 2 big-endian, 4 signed integer, 8 packed. Case does
// not matter, and without a suffix the samples are little-endian. S20 is not packed because its 20
// bits sit in 3-byte containers, so a stereo frame takes 6 bytes, as with S24.
TEST(RawFormatSpec, FlagsAndSizes)
{
    struct Case {
        const wchar_t* spec;
        uint32_t flags;
        uint32_t bytesPerFrame;
        uint32_t bits;
    } cases[] = {
        {L"S16LE", 4 | 8, 4, 16}, {L"s16", 4 | 8, 4, 16}, {L"U8", 8, 2, 8},
        {L"S24B", 4 | 8 | 2, 6, 24}, {L"S20", 4, 6, 20}, {L"F32", 1 | 8, 8, 32},
        {L"f64b", 1 | 8 | 2, 16, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.spec)));
        AudioStreamBasicDescription asbd = rawFormatFromSpec(c.spec, 48000, 2);
        EXPECT_EQ(asbd.mFormatFlags, c.flags);
        EXPECT_EQ(asbd.mBytesPerFrame, c.bytesPerFrame);
        EXPECT_EQ(asbd.mBytesPerPacket, c.bytesPerFrame);
        EXPECT_EQ(asbd.mBitsPerChannel, c.bits);
        EXPECT_EQ(asbd.mFramesPerPacket, 1u);
        EXPECT_EQ(asbd.mSampleRate, 48000.0);
    }
}

TEST(RawFormatSpec, RefusedTexts)
{
    struct Case {
        const wchar_t* spec;
        const char* message;
    } cases[] = {
        {L"F16", "Invalid bits per sample"}, {L"S33", "Bits per sample too large"},
        {L"X16", "Invalid --raw-format spec"}, {L"S", "Invalid --raw-format spec"},
        {L"S0", "Invalid --raw-format spec"}, {L"S16X", "Invalid --raw-format spec"},
        {L"", "Invalid --raw-format spec"},
    };
    for (const Case& c : cases) {
        try {
            rawFormatFromSpec(c.spec, 44100, 2);
            // Records the failure and goes on, so one accepted text does not hide the remaining
            // cases.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// An order lists, for each codec channel, the 1-based position of its source channel. Mask 0x3F
// arrives as left, right, centre, LFE and the back pair, so the codec's centre-first order is 3,
// 1, 2, 5, 6, 4. With 0x63F the side pair, seventh and eighth in the file, goes ahead of the back
// pair.
TEST(CodecChannelOrder, WaveMasksToCodecOrder)
{
    struct Case {
        uint32_t mask;
        std::vector<uint32_t> order;
    } cases[] = {
        {0x4, {1}},
        {0x3, {1, 2}},
        {0x3F, {3, 1, 2, 5, 6, 4}},
        {0x60F, {3, 1, 2, 5, 6, 4}},
        {0x63F, {3, 1, 2, 7, 8, 5, 6, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        AudioChannelLayout layout{};
        layout.mChannelLayoutTag = chanmap::aacLayoutTagFromMask(c.mask);
        EXPECT_EQ(codecChannelOrder(chanmap::labelsFromLayout(&layout), c.mask), c.order);
    }
}

} // namespace

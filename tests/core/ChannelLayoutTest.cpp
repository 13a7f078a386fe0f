/*
 * Checks how channel layouts are turned into label lists, descriptive text and AAC layout tags,
 * and that malformed or unsupported ones are refused. Most tests walk a table of cases and print
 * the tag or mask in hex on failure. Layouts are built as raw bytes by a helper, because the
 * structure ends in an array of variable length. The predefined tag table and the default masks
 * are checked directly for their own consistency.
 */
#include "core/ChannelLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

std::vector<uint8_t> layoutBytes(uint32_t tag, uint32_t bitmap, const ChannelLabels& descriptions)
{
    // The header takes 12 bytes and each description 20. Room for one description is kept even
    // when there are none, since the structure itself declares one, so the smallest buffer is 32
    // bytes.
    std::vector<uint8_t> buf(12 + 20 * std::max<size_t>(descriptions.size(), 1));
    auto* layout = reinterpret_cast<AudioChannelLayout*>(buf.data());
    layout->mChannelLayoutTag = tag;
    layout->mChannelBitmap = bitmap;
    layout->mNumberChannelDescriptions = uint32_t(descriptions.size());
    for (size_t i = 0; i < descriptions.size(); ++i)
        layout->mChannelDescriptions[i].mChannelLabel = descriptions[i];
    return buf;
}

} // namespace

TEST(ChannelLayout, DescribeLayout)
{
    // The digit before the point leaves out the LFE, which is counted after it. Labels without a
    // short name still count and print as a question mark, and the order given is kept.
    struct Case {
        ChannelLabels labels;
        const char* text;
    } cases[] = {
        {{1, 2}, "Stereo"},
        {{3}, "Mono"},
        {{5, 6}, "Stereo"},
        {{3, 1, 2, 5, 6, 4}, "5.1 (C L R Ls Rs LFE)"},
        {{1, 2, 4}, "2.1 (L R LFE)"},
        {{4}, "0.1 (LFE)"},
        {{42, 20, 1}, "3.0 (? ? L)"},
        {{33, 34, 35, 36, 18}, "5.0 (Rls Rrs Lw Rw Tbr)"},
        {{}, "0.0 ()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chanmap::describeLayout(c.labels), c.text);
}

TEST(ChannelLayout, LabelsFromBitmapAndLayouts)
{
    // Bit n stands for label n + 1, so bits 0 and 31 give labels 1 and 32.
    EXPECT_EQ(chanmap::labelsFromBitmap(0x80000001), (ChannelLabels{1, 32}));
    EXPECT_EQ(chanmap::labelsFromBitmap(0x3F), (ChannelLabels{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(chanmap::labelsFromBitmap(0), ChannelLabels{});

    // Tag 0 takes the labels from the descriptions and 0x10000 from the bitmap, where 0x60F has
    // bits 0 to 3, 9 and 10 set and gives 1, 2, 3, 4, 10, 11. The other tags are looked up and
    // carry their channel count in the low 16 bits.
    struct Case {
        uint32_t tag, bitmap;
        ChannelLabels descriptions, expected;
    } cases[] = {
        {0, 0, {3, 1, 2}, {3, 1, 2}},
        {0x10000, 0x60F, {}, {1, 2, 3, 4, 10, 11}},
        {0x00640001, 0, {}, {42}},
        {0x007C0006, 0, {}, {3, 1, 2, 5, 6, 4}},
        {0x00B80008, 0, {}, {3, 1, 2, 5, 6, 4, 13, 15}},
        {0x00950002, 0, {}, {3, 4}},
    };
    for (const auto& c : cases) {
        auto buf = layoutBytes(c.tag, c.bitmap, c.descriptions);
        const auto* layout = reinterpret_cast<const AudioChannelLayout*>(buf.data());
        EXPECT_EQ(chanmap::labelsFromLayout(layout), c.expected) << std::hex << c.tag;
        // The overload that takes a size must agree with the plain one when the buffer is large
        // enough.
        EXPECT_EQ(chanmap::labelsFromLayout(layout, buf.size()), c.expected) << std::hex << c.tag;
    }
    for (uint32_t tag : {0x00820008u, 0x00930000u, 0xFFFF0000u}) {
        auto buf = layoutBytes(tag, 0, {});
        EXPECT_THROW(chanmap::labelsFromLayout(reinterpret_cast<AudioChannelLayout*>(buf.data())),
                     std::runtime_error);
    }
}

TEST(ChannelLayout, LayoutsFromFileDataMustFitTheirSize)
{
    auto buf = layoutBytes(0, 0, {1, 2, 3});
    auto* layout = reinterpret_cast<AudioChannelLayout*>(buf.data());
    // Three descriptions need 12 + 3 * 20 = 72 bytes, exactly the size passed, so a layout that
    // just fits is accepted.
    EXPECT_EQ(chanmap::labelsFromLayout(layout, 12 + 60), (ChannelLabels{1, 2, 3}));
    layout->mNumberChannelDescriptions = 0x10000000; // a crafted count
    try {
        chanmap::labelsFromLayout(layout, buf.size());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported channel layout");
    }
    // Eight bytes cannot hold even the 12 byte header.
    EXPECT_THROW(chanmap::labelsFromLayout(layout, 8), std::runtime_error);
}

TEST(ChannelLayout, PredefinedTableIsSortedAndConsistent)
{
    for (size_t i = 0; i < std::size(kLayoutTagLabels); ++i) {
        const auto& row = kLayoutTagLabels[i];
        if (i) {
            // The strict comparison rules out duplicate tags as well as misplaced ones.
            EXPECT_LT(kLayoutTagLabels[i - 1].tag, row.tag) << i;
        }
        unsigned n = row.tag & 0xFFFF;
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, 8u);
        // The first n labels must be set and the rest zero, so the count in the tag and the row
        // cannot disagree.
        for (unsigned k = 0; k < 8; ++k)
            EXPECT_EQ(row.labels[k] != 0, k < n) << std::hex << row.tag;
    }
}

TEST(ChannelLayout, AacLayoutTagFromMask)
{
    // Different masks may share a tag: 0x60F has bits 9 and 10 where 0x3F has bits 4 and 5, and
    // both give 0x007C0006.
    struct Case {
        uint32_t mask, tag;
    } cases[] = {
        {0x4, 0x00640001},   {0x3, 0x00650002},   {0x7, 0x00720003},   {0x33, 0x006C0004},
        {0x107, 0x00740004}, {0x1C4, 0x00740004}, {0x37, 0x00780005},  {0x3F, 0x007C0006},
        {0x137, 0x008D0006}, {0x13F, 0x008E0007}, {0x637, 0x008F0007}, {0xFF, 0x007F0008},
        {0x63F, 0x00B70008}, {0x737, 0x00900008},
        // A side pair without a back pair is taken as the back pair.
        {0x60F, 0x007C0006}, {0x607, 0x00780005}, {0x603, 0x006C0004},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chanmap::aacLayoutTagFromMask(c.mask), c.tag) << std::hex << c.mask;
    for (uint32_t mask : {0x0u, 0x1u, 0xFu, 0x633u, 0x80000000u}) {
        try {
            chanmap::aacLayoutTagFromMask(mask);
            // Reached only if nothing was thrown; ADD_FAILURE lets the remaining masks run.
            ADD_FAILURE() << std::hex << mask;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No channel mapping to AAC defined");
        }
    }
}

TEST(ChannelLayout, DefaultMasks)
{
    const uint32_t expected[8] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    for (unsigned n = 1; n <= 8; ++n) {
        EXPECT_EQ(kDefaultChannelMasks[n - 1], expected[n - 1]);
        // A default mask must have as many bits set as there are channels: 0x3F has six and serves
        // n = 6.
        EXPECT_EQ(unsigned(__builtin_popcount(kDefaultChannelMasks[n - 1])), n);
    }
}

// The encoder parameters item and the chapter durations handed to the MP4 sink.

#include <gtest/gtest.h>

#include "driver/MP4Finishing.h"

namespace {

TEST(EncodingParams, ThirtyTwoBytesOfTaggedBigEndianNumbers)
{
    std::string value = encodingParamsValue(3, 256000, 0x00010203);
    ASSERT_EQ(value.size(), 32u);
    EXPECT_EQ(value, std::string("vers\0\0\0\x01" "acbf\0\0\0\x03" "brat\0\x03\xe8\0" "cdcv\0\x01\x02\x03", 32));
}

TEST(ChapterDurations, StartTimesBecomeDurations)
{
    size_t dropped = 9;
    std::vector<Chapter> d = chapterDurations({{L"A", 0}, {L"B", 90.5}, {L"C", 100}}, 120, &dropped);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].title, L"A");
    EXPECT_DOUBLE_EQ(d[0].seconds, 90.5);
    EXPECT_DOUBLE_EQ(d[1].seconds, 9.5);
    EXPECT_DOUBLE_EQ(d[2].seconds, 20);
    EXPECT_EQ(dropped, 0u);

    // Chapters at or beyond the end would have no length: they are left out.
    d = chapterDurations({{L"A", 0}, {L"B", 50}, {L"C", 60}}, 50, &dropped);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_DOUBLE_EQ(d[0].seconds, 50);
    EXPECT_EQ(dropped, 2u);
    EXPECT_TRUE(chapterDurations({}, 10, &dropped).empty());
}

} // namespace

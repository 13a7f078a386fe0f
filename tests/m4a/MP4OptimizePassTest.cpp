// The time-scale conversion that orders the chunks of tracks with different time scales.

#include "m4a/MP4OptimizePass.h"
#include "mp4kit/mp4exception.h"

#include <gtest/gtest.h>

#include <memory>

TEST(ConvertTimeScale, ExactWhereTheProductFitsRoundedBeyond)
{
    struct Case {
        uint64_t t;
        uint32_t from, to;
        uint64_t expected;
    } cases[] = {
        {123456789, 44100, 44100, 123456789},
        {44100, 44100, 1000, 1000},
        {44099, 44100, 1000, 999},              // truncated in integers
        {1, 3, 2, 0},
        {uint64_t(1) << 40, 1u << 24, 1u << 24, uint64_t(1) << 40},
        {uint64_t(1) << 40, 1u << 23, 1u << 24, uint64_t(1) << 41}, // a product of exactly 2^64
        {(uint64_t(1) << 62) + 3, 4, 3, uint64_t(3) << 60},         // too wide: rounded in double precision
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(convertTimeScale(c.t, c.from, c.to), c.expected);
    }
}

TEST(ConvertTimeScale, ZeroScaleIsTheLibrarysError)
{
    try {
        convertTimeScale(1, 0, 44100);
        FAIL() << "no error";
    } catch (mp4kit::impl::Exception* e) {
        std::unique_ptr<mp4kit::impl::Exception> owned(e);
        EXPECT_EQ(owned->msg(), "division by zero");
    }
}

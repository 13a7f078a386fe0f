/*
 * Checks how util::parseTimeSpec() turns a position given in samples or in time into a frame count
 * at a sample rate, and which spellings it refuses. The parse() helper folds the success flag and
 * the output into an optional, so one table holds both results and rejections.
 */
#include "core/TimeSpec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>

namespace {

std::optional<int64_t> parse(const wchar_t* s, double rate = 44100)
{
    int64_t frames = 0;
    if (!util::parseTimeSpec(s, &frames, rate))
        return std::nullopt;
    return frames;
}

struct Case {
    const wchar_t* spec;
    std::optional<int64_t> frames;
};

TEST(ParseTimeSpec, FormsAndRejections)
{
    // Time forms are multiplied by the rate and rounded to the nearest frame. The trailing f
    // counts 75ths of a second: 0:2:15f is 2 + 15/75 = 2.2 s, or 97020 frames. An s suffix gives
    // frames directly, up to INT64_MAX.
    const Case cases[] = {
        {L"44100s", 44100},
        {L"-10s", -10},
        {L"+5s", 5},
        {L" 10s", 10},                 // blanks before a number are skipped
        {L"1:30", 90 * 44100},
        {L"1: 30", 90 * 44100},
        {L"90.5", 3991050},
        {L"1:00:00", 3600LL * 44100},
        {L"1:00:00.5", 3600LL * 44100 + 22050},
        {L"0:2:15f", 97020},          // 2.2 s
        {L"-0.5", -22050},
        {L"0.00001", 0},              // 0.441 rounds down
        {L"0.0000114", 1},            // 0.50274 rounds up
        {L"1:30 ", std::nullopt},
        {L"", std::nullopt},
        {L"-", std::nullopt},
        {L"10x", std::nullopt},
        {L"10 s", std::nullopt},
        {L"s", std::nullopt},
        {L"1:2:3:4", std::nullopt},
        {L"0:2:15g", std::nullopt},
        {L"nan", std::nullopt},
        {L"-nan", std::nullopt},
        {L"inf", std::nullopt},
        {L"-infinity", std::nullopt},
        {L"1e300", std::nullopt},
        {L"1e400", std::nullopt},
        {L"300000000000000", std::nullopt},   // beyond 2^63 frames at 44100 Hz
        {L"99999999999999999999s", std::nullopt},
        {L"9223372036854775807s", INT64_MAX},
        {L"3000000000:00", std::nullopt},     // minutes do not fit a 32-bit field
        {L"1000000:0:0", 1000000LL * 3600 * 44100},
    };
    for (const auto& c : cases) {
        auto got = parse(c.spec);
        EXPECT_EQ(got, c.frames) << "spec \"" << std::string(c.spec, c.spec + wcslen(c.spec)) << "\"";
    }
}

TEST(ParseTimeSpec, UsesSampleRateOnlyForTimes)
{
    // The s form ignores the rate, while 1.5 seconds at 48000 Hz gives 72000.
    EXPECT_EQ(parse(L"1000s", 8000), 1000);
    EXPECT_EQ(parse(L"1.5", 48000), 72000);
    EXPECT_EQ(parse(L"0:0:75f", 48000), 48000);
}

} // namespace

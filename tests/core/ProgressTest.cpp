// The progress line, its refresh limits, the title copy and the summary, with a fake clock
// and fake outputs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Progress.h"

namespace {

// Takes the place of the clock, the error output, the title and the log that Progress uses. Time
// stands still unless a test adds to it, so the expected rates and ETAs are exact.
struct FakeConsole {
    uint64_t time = 1000;
    std::wstring err;
    std::vector<std::wstring> titles;
    std::wstring log;

    // The callbacks hold a pointer to this object, so it has to stay in place and outlive the
    // Progress built from the result.
    ProgressEnvironment environment(bool visible = false, bool errorOpen = true)
    {
        ProgressEnvironment env;
        env.ticks = [this] { return time; };
        env.writeError = [this](const std::wstring& s) { err += s; };
        env.setTitle = [this](const std::wstring& s) { titles.push_back(s); };
        env.log = [this](const std::wstring& s) { log += s; };
        env.consoleVisible = visible;
        env.errorOutputOpen = errorOpen;
        return env;
    }
};

TEST(Progress, TimeText)
{
    // Fractions of a millisecond are cut, not rounded: 59.9999 stays at 59.999. Negative values
    // and NaN become zero, and huge or infinite ones are held at 10,000,000 seconds, which is
    // 2777:46:40.
    struct Case {
        double seconds;
        const wchar_t* text;
    } cases[] = {
        {3725.5, L"1:02:05.500"},
        {65.25, L"1:05.250"},
        {0.0, L"0:00.000"},
        {59.9999, L"0:59.999"},
        {-3.0, L"0:00.000"},
        {std::numeric_limits<double>::infinity(), L"2777:46:40.000"},
        {std::nan(""), L"0:00.000"},
        {1e300, L"2777:46:40.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatTimeText(c.seconds), c.text) << c.seconds;
}

TEST(Progress, KnownLengthLineRefreshedAtMostEvery100ms)
{
    FakeConsole console;
    Progress p(true, 441000, 44100, console.environment());
    console.time += 50;
    p.update(44100);
    EXPECT_EQ(console.err, L"");  // not yet 100 ms
    console.time += 51;
    p.update(88200);
    // 2 s done in 0.101 s, of 10 s; ETA = 0.101 * 5 - 0.101.
    EXPECT_EQ(console.err, L"\r[20.0%] 0:02.000/0:10.000 (19.8x), ETA 0:00.404  ");
    console.time += 100;
    p.update(132300);
    EXPECT_EQ(console.err.find(L"[30.0%]"), std::wstring::npos);  // exactly 100 ms is not more
    console.time += 1;
    p.update(132300);
    EXPECT_NE(console.err.find(L"[30.0%]"), std::wstring::npos);
    p.finish(441000);
    EXPECT_EQ(console.err.substr(console.err.size() - 1), L"\n");
    // 50 + 51 + 100 + 1 ms have passed since the start.
    EXPECT_EQ(console.log, L"441000/441000 samples processed in 0:00.202\n");
    EXPECT_TRUE(console.titles.empty());  // not a terminal
}

TEST(Progress, ShortPassShowsOnlyTheFinalLine)
{
    FakeConsole console;
    Progress p(true, 1000, 1000, console.environment());
    for (int i = 1; i <= 10; ++i) {
        console.time += 5;
        p.update(i * 100);
    }
    EXPECT_EQ(console.err, L"");
    p.finish(1000);
    // 50 ms do not reach the refresh limit, but finish() writes its line regardless. One second of
    // audio in 0.05 s gives 20.0x.
    EXPECT_EQ(console.err, L"\r[100.0%] 0:01.000/0:01.000 (20.0x), ETA 0:00.000  \n");
}

TEST(Progress, UnknownLengthAndNoProgressYet)
{
    FakeConsole console;
    Progress p(true, Progress::kUnknownTotal, 48000, console.environment());
    console.time += 500;
    p.update(96000);
    // Without a total there is no percentage or ETA: 96000 / 48000 = 2 s, done in 0.5 s.
    EXPECT_EQ(console.err, L"\r0:02.000 (4.0x)   ");
    p.finish(96000);
    // The unknown total appears in the summary as -1.
    EXPECT_EQ(console.log, L"96000/-1 samples processed in 0:00.500\n");

    // Known length, nothing done: no infinite ETA, no division by zero with rate 0.
    FakeConsole zero;
    Progress q(true, 1000, 0, zero.environment());
    zero.time += 200;
    q.update(0);
    EXPECT_EQ(zero.err, L"\r[0.0%] 0:00.000/0:00.000 (0.0x), ETA 0:00.000  ");

    // More done than the length said: the ETA stays at zero.
    FakeConsole over;
    Progress r(true, 100, 100, over.environment());
    over.time += 200;
    r.update(200);
    // The plain formula gives 0.2 * 100 / 200 - 0.2 = -0.1 s, which is held at zero.
    EXPECT_EQ(over.err, L"\r[200.0%] 0:02.000/0:01.000 (10.0x), ETA 0:00.000  ");
}

TEST(Progress, TitleNoEarlierThan400ms)
{
    FakeConsole console;
    // A visible console is what turns the title copy on.
    Progress p(true, 100000, 1000, console.environment(true));
    for (int i = 0; i < 3; ++i) {
        console.time += 101;
        p.update(1000 * (i + 1));
    }
    EXPECT_TRUE(console.titles.empty());  // 303 ms since the start
    // 404 ms since the start now, past the limit.
    console.time += 101;
    p.update(4000);
    ASSERT_EQ(console.titles.size(), 1u);
    EXPECT_EQ(console.titles[0].substr(0, 13), L"lorv [4.0%] 0");
    console.time += 101;
    p.update(5000);
    EXPECT_EQ(console.titles.size(), 1u);  // the next one 400 ms later again
    // The title leaves out the carriage return that starts the console line.
    EXPECT_EQ(console.titles[0].find(L'\r'), std::wstring::npos);
}

TEST(Progress, SilentWritesNothingButStillLogs)
{
    FakeConsole console;
    // The first argument silences both the line and the title, even with a visible console; the
    // summary goes to the log regardless.
    Progress p(false, 1000, 1000, console.environment(true));
    console.time += 1000;
    p.update(500);
    p.finish(1000);
    EXPECT_EQ(console.err, L"");
    EXPECT_TRUE(console.titles.empty());
    EXPECT_EQ(console.log, L"1000/1000 samples processed in 0:01.000\n");
}

TEST(Progress, ClosedErrorOutputWithoutConsoleSkipsUpdates)
{
    FakeConsole console;
    // Neither a visible console nor an open error output: nobody could see the line, so update()
    // writes none even after a full second.
    Progress p(true, 1000, 1000, console.environment(false, false));
    console.time += 1000;
    p.update(500);
    EXPECT_EQ(console.err, L"");
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/console/Console.h"
#include "platform/console/FileIdentity.h"
#include "platform/console/Signals.h"
#include "platform/Files.h"
#include "platform/StopRequest.h"

#include <chrono>
#include <unistd.h>

TEST(Console, TitleSequenceDropsControlCharacters)
{
    EXPECT_EQ(sys::terminalTitleSequence("lorv [1.0%]"), "\x1b]0;lorv [1.0%]\x07");
    // C0 controls (BEL, ESC, LF, CR), DEL and C1 controls (U+0085, U+009C) would end or
    // corrupt the sequence; other UTF-8 text stays.
    EXPECT_EQ(sys::terminalTitleSequence("a\x07" "b\x1b]c\nd\re\x7f" "f\xc2\x85g\xc2\x9ch\xc3\xa9"),
              "\x1b]0;ab]cdefgh\xc3\xa9\x07");
}

TEST(Console, TitleIsLeftAloneWithoutATerminal)
{
    if (sys::stderrIsTerminal())
        GTEST_SKIP() << "standard error is a terminal";
    testing::internal::CaptureStderr();
    sys::saveTerminalTitle();
    sys::setTerminalTitle("x");
    sys::restoreTerminalTitle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Signals, InterruptSetsTheFlagAndBrokenPipeAndFileSizeLimitAreIgnored)
{
    static std::atomic<bool> flag{false};
    sys::installInterruptHandler(flag);
    std::raise(SIGINT);
    EXPECT_TRUE(flag.load());

    sys::ignoreBrokenPipe();
    std::raise(SIGPIPE);  // would end the process otherwise
    sys::ignoreFileSizeLimit();
    std::raise(SIGXFSZ);  // likewise
    SUCCEED();
}

TEST(Signals, AWaitThatBeginsAfterTheStopRequestEndsToo)
{
    static std::atomic<bool> flag{false};
    sys::installInterruptHandler(flag);
    std::raise(SIGTERM);
    ASSERT_TRUE(platform::stopRequested());
    // Nothing ever comes through this pipe and its writer stays open: only the wake-up that
    // follows a stop request ends the read, as the end of the input.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char byte;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::readDescriptor(fds[0], &byte, 1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    close(fds[0]);
    close(fds[1]);
}

TEST(FileIdentity, SameFileUnderDifferentNames)
{
    auto a = sys::fileIdentity("/tmp");
    auto b = sys::fileIdentity("/tmp/../tmp/.");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *sys::fileIdentity("/"));
    EXPECT_FALSE(sys::fileIdentity("/nonexistent/lorv"));
}

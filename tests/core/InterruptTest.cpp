/*
 * Raises real stop signals in the test process and checks that the handler records them, with the
 * first one deciding the exit status, and lets the process go on.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "core/Interrupt.h"
#include "platform/console/Signals.h"

TEST(Interrupt, StopSignalsOnlyRaiseTheFlagAndTheFirstOneSetsTheExitStatus)
{
    // Without the handler the first raise below would end the test process.
    installConsoleCtrlHandler();
    EXPECT_FALSE(g_interrupted.load());
    EXPECT_EQ(sys::interruptSignal(), 0);
    std::raise(SIGHUP);  // the process goes on
    EXPECT_TRUE(g_interrupted.load());
    std::raise(SIGTERM);  // a second one changes nothing
    std::raise(SIGINT);
    EXPECT_TRUE(g_interrupted.load());
    EXPECT_EQ(sys::interruptSignal(), SIGHUP);
    EXPECT_EQ(sys::interruptExitStatus(), 128 + SIGHUP);
    EXPECT_TRUE(consoleCtrlHandler(0));
}

#include <gtest/gtest.h>

#include <csignal>

#include "core/Interrupt.h"

TEST(Interrupt, SigintOnlyRaisesTheFlag)
{
    installConsoleCtrlHandler();
    EXPECT_FALSE(g_interrupted.load());
    std::raise(SIGINT);  // the process goes on
    EXPECT_TRUE(g_interrupted.load());
    std::raise(SIGINT);  // a second one changes nothing
    EXPECT_TRUE(g_interrupted.load());
    EXPECT_TRUE(consoleCtrlHandler(0));
}

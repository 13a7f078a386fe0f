#include "platform/pipe/AnonymousPipe.h"

#include <gtest/gtest.h>

#include <csignal>
#include <numeric>
#include <vector>

namespace {

TEST(AnonymousPipeTest, LargeWritesArriveWholeAcrossPartialReadsAndWrites)
{
    platform::AnonymousPipe pipe;
    ASSERT_EQ(pipe.open(1 << 17), 0);
    // Five times the buffer: the writes block and complete in parts while the reader drains.
    std::vector<uint8_t> data(5 << 17);
    std::iota(data.begin(), data.end(), uint8_t(7));
    std::thread writer = platform::startPipeWriterThread([&] {
        EXPECT_TRUE(pipe.write(data.data(), data.size()));
        pipe.closeWriter();
    });
    std::vector<uint8_t> got(data.size() + 100);
    const int64_t n = pipe.read(got.data(), got.size()); // stops at the writer's close
    writer.join();
    ASSERT_EQ(n, int64_t(data.size()));
    got.resize(data.size());
    EXPECT_EQ(got, data);
    EXPECT_EQ(pipe.read(got.data(), 1), 0);
}

TEST(AnonymousPipeTest, WriteAfterTheReaderClosedFailsWithoutEndingTheProcess)
{
    // The default action of the broken-pipe signal would end the test program.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    platform::AnonymousPipe pipe;
    ASSERT_EQ(pipe.open(4096), 0);
    pipe.closeReader();
    bool written = true;
    platform::startPipeWriterThread([&] { written = pipe.write("x", 1); }).join();
    EXPECT_FALSE(written);
    std::signal(SIGPIPE, previous);
}

} // namespace

#include "platform/pipe/AnonymousPipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <numeric>
#include <random>
#include <vector>

namespace {

using namespace std::chrono_literals;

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

// Either end may be the slow one, or stall now and then: the reader then waits for data, or the
// writer naps on a full buffer and must be woken when the reader runs dry. Every byte arrives
// in order whatever the pacing, and the reader gets at least its minimum on every read.
TEST(AnonymousPipeTest, EveryByteArrivesInOrderWhicheverEndIsSlow)
{
    struct Pace {
        const char* name;
        int writerStallEvery; // 0: never
        int readerStallEvery;
        std::chrono::microseconds stall;
    };
    const Pace paces[] = {
        {"slow writer", 1, 0, 200us},
        {"slow reader", 0, 1, 200us},
        {"reader stalls, then drains at once", 0, 25, 15ms},
        {"both stall", 3, 4, 300us},
    };
    for (const Pace& pace : paces) {
        SCOPED_TRACE(pace.name);
        platform::AnonymousPipe pipe;
        ASSERT_EQ(pipe.open(4096), 0);
        const size_t total = 3 << 20;
        std::thread writer = platform::startPipeWriterThread([&] {
            std::mt19937 rng(1);
            std::vector<uint8_t> chunk(9000);
            size_t sent = 0;
            for (int i = 0; sent < total; ++i) {
                const size_t n = std::min(total - sent, size_t(rng() % chunk.size()) + 1);
                for (size_t k = 0; k < n; ++k)
                    chunk[k] = uint8_t((sent + k) * 131 >> 3);
                ASSERT_TRUE(pipe.write(chunk.data(), n));
                sent += n;
                if (pace.writerStallEvery && i % pace.writerStallEvery == 0)
                    std::this_thread::sleep_for(pace.stall);
            }
            pipe.closeWriter();
        });
        std::mt19937 rng(2);
        std::vector<uint8_t> buf(6000);
        size_t received = 0;
        bool inOrder = true;
        for (int i = 0;; ++i) {
            const size_t maximum = size_t(rng() % buf.size()) + 1;
            const size_t minimum = size_t(rng() % maximum) + 1;
            const int64_t n = pipe.read(buf.data(), minimum, maximum);
            ASSERT_GE(n, 0);
            if (n == 0)
                break;
            ASSERT_LE(size_t(n), maximum);
            if (size_t(n) < minimum) {
                EXPECT_EQ(received + size_t(n), total) << "short read before the end";
            }
            for (int64_t k = 0; k < n; ++k)
                inOrder = inOrder && buf[size_t(k)] == uint8_t((received + size_t(k)) * 131 >> 3);
            received += size_t(n);
            if (pace.readerStallEvery && i % pace.readerStallEvery == 0)
                std::this_thread::sleep_for(pace.stall);
        }
        writer.join();
        EXPECT_EQ(received, total);
        EXPECT_TRUE(inOrder);
    }
}

TEST(AnonymousPipeTest, ClosingOneEndReleasesTheThreadWaitingAtTheOther)
{
    // A writer blocked on the full buffer fails once the reader end is closed.
    {
        platform::AnonymousPipe pipe;
        ASSERT_EQ(pipe.open(4096), 0);
        std::vector<uint8_t> data(3 * 4096);
        auto written = std::async(std::launch::async, [&] {
            return pipe.write(data.data(), data.size());
        });
        std::this_thread::sleep_for(50ms);
        pipe.closeReader();
        if (written.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the writer stays blocked";
            std::_Exit(1);
        }
        EXPECT_FALSE(written.get());
        EXPECT_FALSE(pipe.write("x", 1));
    }
    // A reader waiting for more than was written gets the rest once the writer end is closed.
    {
        platform::AnonymousPipe pipe;
        ASSERT_EQ(pipe.open(4096), 0);
        ASSERT_TRUE(pipe.write("abc", 3));
        auto read = std::async(std::launch::async, [&] {
            char buf[100];
            return pipe.read(buf, sizeof buf);
        });
        std::this_thread::sleep_for(50ms);
        pipe.closeWriter();
        if (read.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the reader stays blocked";
            std::_Exit(1);
        }
        EXPECT_EQ(read.get(), 3);
    }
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

/*
 * Exercises util::FIFO, a queue that takes and gives whole frames but keeps its indices and
 * storage in single values. The tests read those indices directly to see when reserve() rewinds,
 * compacts or grows, and a long random run compares the contents with a std::deque. The last test
 * checks that the indices cannot be advanced past the storage or the written data.
 */
#include "core/FIFO.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace {

TEST(FIFO, ReserveOnEmptiedQueueResetsIndicesWithoutMoving)
{
    util::FIFO<int32_t> fifo(256, 2);
    int32_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    fifo.put(in, 4);
    int32_t out[8];
    ASSERT_EQ(fifo.get(out, 10), 4u);
    // Four frames of two values make an index of 8; get() was asked for 10 frames and stopped at
    // the 4 present.
    EXPECT_EQ(fifo.m_read, 8u);
    const int32_t* storage = fifo.m_buffer.data();
    fifo.reserve(100);
    EXPECT_EQ(fifo.m_read, 0u);
    EXPECT_EQ(fifo.m_write, 0u);
    EXPECT_EQ(fifo.m_buffer.size(), 256u);
    EXPECT_EQ(fifo.m_buffer.data(), storage);
    EXPECT_EQ(fifo.m_buffer[0], 1);   // nothing was moved or cleared
}

TEST(FIFO, ReserveCompactsBeforeGrowing)
{
    util::FIFO<uint8_t> fifo(16, 1);
    uint8_t bytes[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    fifo.put(bytes, 12);
    uint8_t out[10];
    fifo.get(out, 10);                 // two unread bytes at index 10 and 11
    fifo.reserve(14);                  // fits after compaction: no growth
    EXPECT_EQ(fifo.m_read, 0u);
    EXPECT_EQ(fifo.m_write, 2u);
    EXPECT_EQ(fifo.m_buffer.size(), 16u);
    EXPECT_EQ(fifo.m_buffer[0], 10);
    EXPECT_EQ(fifo.m_buffer[1], 11);
    fifo.reserve(15);                  // 2 + 15 > 16: grows to exactly that
    EXPECT_EQ(fifo.m_buffer.size(), 17u);
    EXPECT_EQ(fifo.m_buffer[16], 0);
}

TEST(FIFO, MatchesReferenceQueueUnderRandomUse)
{
    std::mt19937 rng(7);
    util::FIFO<float> fifo(0, 3);
    std::deque<float> ref;
    float next = 0;
    std::vector<float> tmp;
    for (int step = 0; step < 2000; ++step) {
        // n can be 0, so empty puts and gets are covered too.
        uint32_t n = rng() % 50;
        if (rng() % 2) {
            tmp.resize(n * 3);
            for (auto& v : tmp)
                v = next++;
            fifo.put(tmp.data(), n);
            ref.insert(ref.end(), tmp.begin(), tmp.end());
        } else {
            tmp.resize(n * 3);
            uint32_t got = fifo.get(tmp.data(), n);
            ASSERT_EQ(got, std::min<size_t>(n, ref.size() / 3));
            for (uint32_t i = 0; i < got * 3; ++i) {
                ASSERT_EQ(tmp[i], ref.front());
                ref.pop_front();
            }
        }
        ASSERT_LE(fifo.m_read, fifo.m_write);
        ASSERT_LE(fifo.m_write, fifo.m_buffer.size());
        ASSERT_EQ(fifo.count(), ref.size() / 3);
    }
}

TEST(FIFO, RejectsAdvancingPastItsData)
{
    util::FIFO<int32_t> fifo(4, 2);
    // Three frames need 6 values and the storage holds 4, so this is refused; two frames fit
    // exactly.
    EXPECT_THROW(fifo.advanceWrite(3), std::logic_error);
    fifo.advanceWrite(2);
    EXPECT_THROW(fifo.advanceRead(3), std::logic_error);
}

} // namespace

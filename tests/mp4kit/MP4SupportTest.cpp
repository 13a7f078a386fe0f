// Arrays, allocation, exceptions and the library log.

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4array.h"
#include "mp4kit/mp4log.h"
#include "Mp4kitTestSupport.h"

#include <gtest/gtest.h>

using namespace mp4kit::impl;
using mp4test::thrownMessage;

// Drives the growable arrays, the allocation wrappers and the log directly and compares exact
// sizes and message texts. Library errors are caught through thrownMessage, which also frees the
// exception. Log output is checked by capturing stdout while a ScopedVerbosity holds the level;
// the log is one shared object, so the previous level returns when that guard leaves its scope.
TEST(MP4Array, IndexErrorsCarryIndexCountAndErange)
{
    MP4Integer32Array a;
    a.Add(1);
    a.Add(2);
    a.Add(3);
    int err = 0;
    EXPECT_EQ(thrownMessage([&] { (void)a[3]; }, &err), "illegal array index: 3 of 3: errno: 34");
    EXPECT_EQ(err, 34);
    EXPECT_EQ(thrownMessage([&] { a.Delete(3); }), "illegal array index: 3 of 3: errno: 34");
    // Insert accepts positions up to and including the count, so with three elements 4 is the
    // first one refused. Unlike the other two errors, its message carries no index or count.
    EXPECT_EQ(thrownMessage([&] { a.Insert(9, 4); }), "illegal array index: errno: 34");
    EXPECT_EQ(a.Size(), 3u);

    a.Insert(9, 3); // at the count: appends
    EXPECT_EQ(a[3], 9u);
    a.Delete(0);
    EXPECT_EQ(a.Size(), 3u);
    EXPECT_EQ(a[0], 2u);
    EXPECT_EQ(a.Capacity(), 4u); // deleting keeps the storage
}

TEST(MP4Array, CapacityDoublesFromTwo)
{
    MP4Integer16Array a;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 5; i++) {
        // Inserting at 0 shifts the earlier elements up, so the array ends as 4, 3, 2, 1, 0.
        // Storage grows at the first, third and fifth insert.
        a.Insert(uint16_t(i), 0);
        capacities.push_back(a.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{2, 2, 4, 4, 8}));
    EXPECT_EQ(a[0], 4);
    EXPECT_EQ(a[4], 0);
}

TEST(MP4Array, ResizeRefusesFourGigabytes)
{
    MP4Integer32Array a;
    // The limit is on bytes, not elements: 0x40000000 elements of 4 bytes make exactly 2^32, which
    // is already refused. The array stays usable afterwards.
    EXPECT_EQ(thrownMessage([&] { a.Resize(0x40000000); }),
              "requested array size exceeds 4GB: errno: 34");
    a.Resize(3);
    EXPECT_EQ(a.Size(), 3u);
    EXPECT_EQ(a.Capacity(), 3u);
    a.Resize(0);
    EXPECT_EQ(a.Size(), 0u);
}

TEST(MP4Alloc, ZeroSizesGiveNullWithoutThrowing)
{
    EXPECT_EQ(MP4Malloc(0), nullptr);
    EXPECT_EQ(MP4Realloc(nullptr, 0), nullptr);
    void* p = MP4Malloc(8);
    EXPECT_EQ(MP4Realloc(p, 0), nullptr); // frees
    MP4Free(nullptr);
}

TEST(MP4Log, LevelGatingAndDumpAssertions)
{
    {
        mp4test::ScopedVerbosity quiet(MP4_LOG_NONE);
        testing::internal::CaptureStdout();
        mp4kit::impl::log.errorf("error %d", 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The level that merely silences errorf makes dump throw, so a caller must know that
        // logging is on before dumping.
        EXPECT_EQ(thrownMessage([] { mp4kit::impl::log.dump(0, "x"); }),
                  "assert failure: (verbosity_ != MP4_LOG_NONE)");
    }
    mp4test::ScopedVerbosity normal(MP4_LOG_WARNING);
    testing::internal::CaptureStdout();
    mp4kit::impl::log.errorf("error %d", 1);
    mp4kit::impl::log.warningf("warning");
    mp4kit::impl::log.verbose1f("verbose");
    // The first argument indents the line, here by three spaces. At this level verbose1f prints
    // nothing, but dump still does.
    mp4kit::impl::log.dump(3, "dumped %s", "line");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error 1\nwarning\n   dumped line\n");
    EXPECT_EQ(thrownMessage([] { const char* empty = ""; mp4kit::impl::log.dump(0, empty); }), "assert failure: (format[0] != '\\0')");
}

TEST(MP4Log, HexDumpLines)
{
    uint8_t bytes[20];
    for (int i = 0; i < 20; i++)
        bytes[i] = uint8_t(0x41 + i);
    bytes[1] = 0x0a;
    {
        mp4test::ScopedVerbosity v(MP4_LOG_VERBOSE1);
        testing::internal::CaptureStdout();
        mp4kit::impl::log.hexDump(0, bytes, 20, "f", "p");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // below level 5
    }
    mp4test::ScopedVerbosity v(MP4_LOG_VERBOSE2);
    testing::internal::CaptureStdout();
    mp4kit::impl::log.hexDump(2, bytes, 20, "f", "p");
    std::string out = testing::internal::GetCapturedStdout();
    // Rows hold 16 bytes, so the last 4 go to offset 0x10. The 12 absent bytes are padded with 3
    // blanks each, 36 in all, to keep the text column aligned; the 0x0a shows as a dot.
    EXPECT_EQ(out, "  \"f\": p:00000000: 41 0a 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 "
                   "A.CDEFGHIJKLMNOP\n"
                   "  \"f\": p:00000010: 51 52 53 54 " +
                       std::string(36, ' ') + "QRST\n");
    EXPECT_EQ(thrownMessage([] { mp4kit::impl::log.hexDump(0, nullptr, 1, "f", "p"); }),
              "assert failure: (pBytes || (numBytes == 0))");
}

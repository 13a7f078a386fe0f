#include "M4ATestSupport.h"

#include "m4a/MP4IO.h"
#include "mp4kit/mp4exception.h"

#include <cstdio>

using namespace m4atest;
using namespace testsupport;

namespace {

struct TempStream {
    FILE* fp = std::tmpfile();
    ~TempStream() { std::fclose(fp); }
};

// Counts its own destruction, to show the converter frees the library's exception once.
struct CountedException : mp4kit::impl::Exception {
    static inline int deleted = 0;
    using Exception::Exception;
    ~CountedException() override { ++deleted; }
};

} // namespace

TEST(MP4IOTest, CallbacksOverACStream)
{
    TempStream s;
    const MP4IOCallbacks& io = mp4io::kFileCallbacks;
    int64_t n = 0;
    // Buffered bytes count in the size: it flushes first.
    ASSERT_EQ(io.write(s.fp, "abcdefgh", 8, &n), 0);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(io.size(s.fp), 8);

    EXPECT_EQ(io.seek(s.fp, -5), 1); // a failure result, no exception
    EXPECT_EQ(io.seek(s.fp, 2), 0);
    char buf[16] = {};
    EXPECT_EQ(io.read(s.fp, buf, 16, &n), 0); // a short read is no error
    EXPECT_EQ(n, 6);
    EXPECT_STREQ(buf, "cdefgh");

    // Sizes beyond 4 GiB reach the file whole (the file stays sparse).
    const int64_t big = (int64_t(1) << 32) + 3;
    ASSERT_EQ(io.truncate(s.fp, big), 0);
    EXPECT_EQ(io.size(s.fp), big);
    ASSERT_EQ(io.truncate(s.fp, 4), 0);
    EXPECT_EQ(io.size(s.fp), 4);
    EXPECT_EQ(mp4io::fileCallbacks()->write, io.write);
}

TEST(MP4IOTest, LibraryErrorsBecomeRuntimeErrors)
{
    CountedException::deleted = 0;
    try {
        util::rethrowMP4Exception(new CountedException("seek failed"));
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "libmp4kit: seek failed");
    }
    EXPECT_EQ(CountedException::deleted, 1);
    try {
        util::rethrowMP4Exception(new mp4kit::impl::PlatformException("illegal array index: 3 of 2", 34));
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "libmp4kit: illegal array index: 3 of 2: errno: 34");
    }
}

// A pipe has no length (the library then refuses to write a movie onto it).
TEST(MP4IOTest, PipesHaveNoLength)
{
    FILE* pipe = popen("cat >/dev/null", "w");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(mp4io::kFileCallbacks.size(pipe), -1);
    pclose(pipe);
}

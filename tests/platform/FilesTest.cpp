/*
 * Runs the platform file helpers against real files, pipes and processes and checks both their
 * results and the errno they leave. The fixture gives each of its tests an empty directory, where
 * files are prepared and read back with ordinary streams that bypass the helpers. Path tests are
 * purely textual, and descriptor tests cover pipes as well as disk files. Several tests change
 * state of the whole process, such as environment variables and a signal handler, and put it back
 * at their end.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <csignal>
#include <thread>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A new directory for every test lets entries() be compared with exact counts.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string; afterwards it holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "lorv-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& content)
    {
        std::string path = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the content
        // is on disk before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir), {})); }

    std::string dir;
};

using Files = ScratchDir;

} // namespace

TEST_F(Files, ReadersShareWritersDoNot)
{
    std::string path = write("input.wav", "precious");
    struct Step {
        const char* first;
        const char* second;
        bool secondOpens;
    } steps[] = {
        {"rb", "rb", true},  {"rb", "wb", false}, {"rb", "r+b", false}, {"wb", "rb", false},
        {"wb", "wb", false}, {"ab", "rb", false}, {"r", "a", false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.first) + " then " + s.second);
        // Written again for each row, because a first open with "wb" empties the file and the next
        // row expects the full text.
        std::ofstream(path, std::ios::binary) << "precious";
        FILE* a = platform::openShared(path, s.first);
        ASSERT_NE(a, nullptr);
        // Cleared so that the code checked below can't be a leftover from an earlier call.
        errno = 0;
        FILE* b = platform::openShared(path, s.second);
        EXPECT_EQ(b != nullptr, s.secondOpens);
        if (b) {
            std::fclose(b);
        } else {
            EXPECT_EQ(errno, platform::kErrorSharingViolation);
        }
        // The first handle has to go before the next row, or its hold would refuse that row's
        // first open.
        std::fclose(a);
        // A refused open for writing must not have truncated the file held by the first open.
        if (std::string(s.first)[0] == 'r') {
            EXPECT_EQ(slurp(path), "precious");
        }
    }
    // Once the first handle is closed the file is free again.
    FILE* w = platform::openShared(path, "wb");
    ASSERT_NE(w, nullptr);
    std::fclose(w);
    EXPECT_EQ(slurp(path), "");
}

TEST_F(Files, SharingHoldsAcrossProcesses)
{
    std::string path = write("held.txt", "data");
    FILE* reader = platform::openShared(path, "rb");
    ASSERT_NE(reader, nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child asks for its own handle while the parent still holds the reader. Its verdict
        // travels as the exit status, since a failed expectation in the child would not reach the
        // parent's results. _exit skips exit handlers and the flushing of stdio buffers copied by
        // fork.
        FILE* w = platform::openShared(path, "wb");
        _exit(w == nullptr && errno == platform::kErrorSharingViolation ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::fclose(reader);
    // Unchanged content shows that the refused "wb" did not truncate the file on its way to
    // failing.
    EXPECT_EQ(slurp(path), "data");
}

TEST_F(Files, ModesReadWriteAndAppend)
{
    std::string path = dir + "/new.txt";
    EXPECT_EQ(platform::openShared(path, "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    FILE* fp = platform::openShared(path, "w");
    ASSERT_NE(fp, nullptr);
    std::fputs("one", fp);
    std::fclose(fp);
    fp = platform::openShared(path, "ab");
    ASSERT_NE(fp, nullptr);
    std::fputs("two", fp);
    std::fclose(fp);
    EXPECT_EQ(slurp(path), "onetwo");
    // "r+b" starts at offset 0 and keeps the old content, so two bytes written over "onetwo" give
    // "ONetwo".
    fp = platform::openShared(path, "r+b");
    ASSERT_NE(fp, nullptr);
    std::fputs("ON", fp);
    std::fclose(fp);
    EXPECT_EQ(slurp(path), "ONetwo");
    errno = 0;
    EXPECT_EQ(platform::openShared(path, "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Files, TemporaryFileIsAnonymousAndGoesAwayOnClose)
{
    std::string failed;
    FILE* a = platform::openTemporary(dir, "lorv.int." + std::to_string(getpid()) + ".", failed);
    // The same prefix twice must still give two separate files.
    FILE* b = platform::openTemporary(dir, "lorv.int." + std::to_string(getpid()) + ".", failed);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(entries(), 0u) << "no name is visible while the files are open";
    // Each is its own file, readable and writable.
    std::fputs("alpha", a);
    std::fputs("beta", b);
    // C requires a repositioning call between writing and reading the same stream; this also
    // flushes "alpha".
    std::rewind(a);
    char buf[8] = {};
    // Five bytes go into a zeroed buffer of eight, which leaves the terminator the string
    // comparison needs.
    ASSERT_EQ(std::fread(buf, 1, 5, a), 5u);
    EXPECT_STREQ(buf, "alpha");
    // The file lives in the requested folder and is already unlinked.
    char link[512] = {};
    std::string proc = "/proc/self/fd/" + std::to_string(fileno(a));
    // readlink adds no terminator, so one byte of the zeroed buffer is held back. Linux appends
    // "(deleted)" to the target once the file has no name left.
    ASSERT_GT(readlink(proc.c_str(), link, sizeof link - 1), 0);
    // rfind from position 0 succeeds only at the very start, which makes this a prefix test.
    EXPECT_EQ(std::string(link).rfind(dir, 0), 0u) << link;
    EXPECT_NE(std::string(link).find("(deleted)"), std::string::npos) << link;
    std::fclose(a);
    std::fclose(b);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(Files, TemporaryFileFailsInMissingFolder)
{
    std::string failed;
    errno = 0;
    EXPECT_EQ(platform::openTemporary(dir + "/missing", "lorv.norm.1.", failed), nullptr);
    EXPECT_NE(errno, 0);
    // On failure the out parameter names the folder and prefix that were tried, without any unique
    // suffix.
    EXPECT_EQ(failed, dir + "/missing/lorv.norm.1.");
}

TEST_F(Files, TemporaryDirectoryFollowsTmpThenTmpdir)
{
    const char* oldTmp = std::getenv("TMP");
    const char* oldTmpdir = std::getenv("TMPDIR");
    // The values are copied because setenv may invalidate what getenv returned; later the old
    // pointers are just tested for null.
    std::string saveTmp = oldTmp ? oldTmp : "", saveTmpdir = oldTmpdir ? oldTmpdir : "";
    setenv("TMP", dir.c_str(), 1);
    setenv("TMPDIR", "/", 1);
    EXPECT_EQ(platform::temporaryDirectory(), dir);
    // A TMP that names no existing directory is passed over in favour of TMPDIR.
    setenv("TMP", (dir + "/none").c_str(), 1);
    EXPECT_EQ(platform::temporaryDirectory(), "/");
    // With neither variable set the result is "/tmp". A variable that was unset before the test
    // simply stays unset afterwards.
    unsetenv("TMP");
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::temporaryDirectory(), "/tmp");
    if (oldTmp)
        setenv("TMP", saveTmp.c_str(), 1);
    if (oldTmpdir)
        setenv("TMPDIR", saveTmpdir.c_str(), 1);
}

// No case needs its path to exist. A trailing slash survives ("//a///b/" gives "/a/b/"), but
// resolving ".." leaves none ("/a/b/.." gives "/a"), and ".." at the root stays there.
TEST(FilePaths, AbsolutePathIsLexicallyNormalised)
{
    std::string cwd = fs::current_path().string();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/a/b/../c/./d", "/a/c/d"}, {"//a///b/", "/a/b/"}, {"/..", "/"},
        {"x/y", cwd + "/x/y"},       {".", cwd},            {"/a/b/..", "/a"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(platform::absolutePath(c.in, out)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string out;
    EXPECT_FALSE(platform::absolutePath("", out));
}

// A byte that is not valid UTF-8 becomes 0xDC00 plus its value: E9 before '-' gives DCE9, whereas
// the pair C3 A9 decodes to U+00E9. The two spellings stay distinct, so the way back restores the
// exact bytes.
TEST(FilePaths, NonUtf8NamesSurviveTheWideForm)
{
    std::string name = "caf\xE9-\xC3\xA9\xFF.wav";
    std::wstring wide = platform::widePath(name);
    EXPECT_EQ(wide, L"caf\xDCE9-\u00E9\xDCFF.wav");
    EXPECT_EQ(platform::nativePath(wide), name);
}

TEST(FileDescriptors, DiskFilesAndPipes)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(platform::isDiskFile(fds[0]));
    EXPECT_EQ(platform::fileLength(fds[0]), -1);
    EXPECT_EQ(platform::seekDescriptor(fds[0], 0, SEEK_SET), -1);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    // With the last write end closed, the second read below reports end of file as 0 instead of
    // blocking.
    close(fds[1]);
    char buf[8];
    EXPECT_EQ(platform::readDescriptor(fds[0], buf, sizeof buf), 3);
    EXPECT_EQ(platform::readDescriptor(fds[0], buf, sizeof buf), 0);
    close(fds[0]);
    // Nothing is opened between the close and this check, so the number can't have been reused.
    EXPECT_FALSE(platform::isDescriptorOpen(fds[0]));

    FILE* tmp = std::tmpfile();
    std::fputs("12345", tmp);
    // The helpers look at the descriptor, which sees the five bytes only once stdio has flushed
    // them.
    std::fflush(tmp);
    int fd = platform::fileDescriptor(tmp);
    EXPECT_TRUE(platform::isDiskFile(fd));
    EXPECT_EQ(platform::fileLength(fd), 5);
    EXPECT_EQ(platform::seekDescriptor(fd, 2, SEEK_SET), 2);
    EXPECT_TRUE(platform::truncateFile(tmp, 1));
    EXPECT_EQ(platform::fileLength(fd), 1);
    std::fclose(tmp);
}

TEST(FileDescriptors, ReadRetriesWhenASignalInterruptsIt)
{
    struct sigaction action = {}, old = {};
    // The handler does nothing but must exist: the default action of SIGUSR1 ends the process, and
    // an ignored signal would not interrupt the read.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the blocked read() returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Taken here because pthread_self() inside the lambda would name the writer thread.
    pthread_t reader = pthread_self();
    std::thread writer([&] {
        // The first pause lets the main thread block in read. The second keeps the pipe empty
        // after the signal, so the byte can arrive only if the read is started again.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(write(fds[1], "x", 1), 1);
    });
    char c = 0;
    EXPECT_EQ(platform::readDescriptor(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    // The lambda uses fds by reference, so the thread must finish before the descriptors are
    // closed.
    writer.join();
    close(fds[0]);
    close(fds[1]);
    sigaction(SIGUSR1, &old, nullptr);
}

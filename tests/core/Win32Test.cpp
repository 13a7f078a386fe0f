/*
 * Exercises the win32 and util file helpers on a POSIX system: opening by wide path, sharing
 * between readers and writers, error texts, temporary files and descriptor reads. errorText()
 * turns a thrown runtime_error into its text, so failures can be compared as strings. Tests based
 * on Win32Files each get a fresh directory that is removed afterwards. Two of them change
 * process-wide state, the current directory and TMP, and put it back before they end.
 */
#include "core/StringUtils.h"
#include "core/Win32.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// An empty result means that f threw nothing, so a refusal is checked as "not equal to an empty
// string".
std::string errorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

class Win32Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so pattern holds the real name only after
        // the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "lorv-win32-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::wstring path(const std::string& name) { return util::utf8ToWide(dir + "/" + name); }
    std::string slurp(const std::string& name)
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
};

} // namespace

TEST(Win32Fopen, DashIsAStandardStreamThatStaysOpen)
{
    struct Case {
        const wchar_t* mode;
        FILE* stream;
    } cases[] = {{L"rb", stdin}, {L"r", stdin}, {L"wb", stdout}, {L"w", stdout}};
    for (const auto& c : cases) {
        auto fp = win32::fopen(L"-", c.mode);
        EXPECT_EQ(fp.get(), c.stream);
        // F_GETFD fails with -1 on a closed descriptor, which would reveal that dropping the
        // pointer closed the stream.
        fp.reset();
        EXPECT_NE(fcntl(fileno(c.stream), F_GETFD), -1) << "the standard stream stays open";
    }
    // Only the single dash is special.
    EXPECT_NE(errorText([] { win32::fopen(L"--", L"rb"); }), "");
}

TEST_F(Win32Files, RelativePathsOpenByTheirFullPath)
{
    std::string cwd = fs::current_path().string();
    fs::current_path(dir);
    std::ofstream("rel.txt") << "hello";
    auto fp = win32::fopen(L"rel.txt", L"rb");
    char buf[6] = {};
    EXPECT_EQ(std::fread(buf, 1, 5, fp.get()), 5u);
    EXPECT_STREQ(buf, "hello");
    // No folder "sub" exists; the path is still reduced to dir/missing.txt, as the message has to
    // show.
    std::string error = errorText([] { win32::fopen(L"./sub/../missing.txt", L"rb"); });
    // TearDown deletes the folder that is current here, so the process must leave it first.
    fs::current_path(cwd);
    EXPECT_EQ(error.rfind(dir + "/missing.txt: ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(win32::fullPathName(util::utf8ToWide(dir + "/a/./b/../c")),
              util::utf8ToWide(dir + "/a/c"));
    EXPECT_EQ(win32::prefixedFullPath(path("x").c_str()), path("x"));
}

TEST_F(Win32Files, AnOutputCannotTruncateAnOpenInput)
{
    std::ofstream(dir + "/in.wav", std::ios::binary) << "RIFF-data";
    auto input = win32::fopen(path("in.wav"), L"rb");
    auto second = win32::fopen(path("in.wav"), L"rb"); // readers share
    // Opening with "wb" empties a file, so the refusal has to come before the truncation; the
    // slurp() below checks that.
    std::string error = errorText([&] { win32::fopen(path("in.wav"), L"wb"); });
    EXPECT_EQ(error.rfind(dir + "/in.wav: ", 0), 0u) << error;
    EXPECT_EQ(slurp("in.wav"), "RIFF-data");
    EXPECT_NE(errorText([&] { std::fclose(win32::wfsopen(path("in.wav").c_str(), L"w")); }), "");
    EXPECT_EQ(slurp("in.wav"), "RIFF-data");
    // Both readers must be gone, since either one would still block the writer.
    input.reset();
    second.reset();
    // Writers share nothing either: a reader of a file being written is refused.
    auto output = win32::fopen(path("in.wav"), L"wb");
    EXPECT_EQ(slurp("in.wav"), "");
    EXPECT_NE(errorText([&] { win32::fopen(path("in.wav"), L"rb"); }), "");
}

TEST_F(Win32Files, NamesThatAreNotUtf8StillOpen)
{
    std::string name = dir + "/caf\xE9\xFF.txt"; // Latin-1 bytes, not UTF-8
    std::ofstream(name, std::ios::binary) << "bytes";
    std::wstring wide;
    // The folder holds a single file, so the loop leaves that file's name in wide.
    for (const auto& entry : fs::directory_iterator(dir))
        wide = platform::widePath(entry.path().string());
    auto fp = win32::fopen(wide, L"rb");
    char buf[6] = {};
    EXPECT_EQ(std::fread(buf, 1, 5, fp.get()), 5u);
    EXPECT_STREQ(buf, "bytes");
    // Messages show such names with replacement characters, never invalid UTF-8.
    fp.reset();
    // The added x names a file that does not exist. The bytes E9 and FF each become their own
    // U+FFFD, which is EF BF BD in UTF-8.
    std::string error = errorText([&] { win32::fopen(wide + L"x", L"rb"); });
    EXPECT_NE(error.find("caf\xEF\xBF\xBD\xEF\xBF\xBD.txtx: "), std::string::npos) << error;
}

TEST(Win32Errors, TextsOfSystemAndRuntimeErrors)
{
    // 65023 is 0xFDFF and is printed in decimal; 65024, 0xFE00, and the larger code below appear
    // as eight hex digits.
    EXPECT_EQ(errorText([] { win32::throwError(L"ctx \u00E9", 65023); }), "65023: ctx \xC3\xA9");
    EXPECT_EQ(errorText([] { win32::throwError(L"ctx", 65024); }), "0000fe00: ctx");
    EXPECT_EQ(errorText([] { win32::throwError(L"ctx", 0x80004005u); }), "80004005: ctx");
    std::string text = errorText([] { win32::throwError(L"/x/y", ENOENT); });
    EXPECT_EQ(text.rfind("/x/y: ", 0), 0u);
    EXPECT_GT(text.size(), 6u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(errorText([] { win32::throwErrorUtf8("\xC3\xA9", 65023); }), "65023: \xC3\xA9");
    // An ill-formed UTF-8 context still gives a message.
    EXPECT_EQ(errorText([] { win32::throwErrorUtf8("a\xFF", 65023); }), "65023: a\xEF\xBF\xBD");
    errno = EBADF;
    text = errorText([] { util::throwCrtError("_lseeki64(fd(), n, SEEK_CUR) < 0"); });
    EXPECT_EQ(text.rfind("_lseeki64(fd(), n, SEEK_CUR) < 0: ", 0), 0u);
    EXPECT_GT(text.size(), 36u);
}

TEST_F(Win32Files, TemporaryFilesLiveInTmpAndVanishOnClose)
{
    const char* old = std::getenv("TMP");
    // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
    // whether TMP was set.
    std::string saved = old ? old : "";
    setenv("TMP", dir.c_str(), 1);
    FILE* a = win32::tmpfile(L"lorv.int");
    FILE* b = win32::tmpfile(L"lorv.int");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(fileno(a), fileno(b));
    std::fputs("first", a);
    std::fputs("second", b);
    std::fflush(a);
    std::fflush(b);
    // readlink adds no terminator, so the zeroed buffer and the limit of 511 keep the text
    // terminated.
    char link[512] = {};
    ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(fileno(a))).c_str(), link, 511), 0);
    EXPECT_EQ(std::string(link).rfind(dir, 0), 0u) << link;
    EXPECT_TRUE(fs::is_empty(dir)) << "anonymous files have no visible name";
    std::rewind(b);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, 6, b), 6u);
    EXPECT_STREQ(buf, "second");
    std::fclose(a);
    std::fclose(b);
    EXPECT_TRUE(fs::is_empty(dir));
    // TMP naming no folder falls back to TMPDIR or /tmp, as the system does.
    setenv("TMP", (dir + "/none").c_str(), 1);
    FILE* c = win32::tmpfile(L"lorv.norm");
    ASSERT_NE(c, nullptr);
    std::fclose(c);
    if (old)
        setenv("TMP", saved.c_str(), 1);
    else
        unsetenv("TMP");
}

TEST(Win32Descriptors, ReadFullyAndLengths)
{
    FILE* fp = std::tmpfile();
    std::fputs("0123456789", fp);
    // The descriptor calls bypass the stdio buffer; without the flush the ten bytes might not be
    // in the file yet.
    std::fflush(fp);
    int fd = util::fileDescriptor(fp);
    EXPECT_TRUE(win32::isDiskFile(fd));
    EXPECT_EQ(util::fileLength(fd), 10);
    EXPECT_EQ(util::seekDescriptor(fd, 3, SEEK_SET), 3);
    char buf[16] = {};
    // From offset 3 only 10 - 3 = 7 bytes remain, so a request for 16 returns the short count
    // instead of failing.
    EXPECT_EQ(util::readFully(fd, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "3456789");
    EXPECT_EQ(util::readSome(fd, buf, 4), 0);
    std::fclose(fp);
}

// The provider over C streams on regular files: open modes, reading and writing in turn,
// truncation and its failure, the size query and its error text, and names as UTF-8 bytes.

#include "Mp4kitTestSupport.h"

#include "mp4kit/mp4standard_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace mp4test;
using namespace mp4kit::impl;
using mp4kit::platform::io::FileProvider;
using mp4kit::platform::io::StandardFileProvider;
namespace fs = std::filesystem;

namespace {

using Size = FileProvider::Size;

// A scratch folder of its own, removed with its files.
struct ScratchDir {
    fs::path dir = uniqueTempPath("provider");
    ScratchDir() { fs::create_directories(dir); }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

void putFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string fileContent(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readAll(FileProvider& p, Size max = 64)
{
    std::string s(size_t(max), '\0');
    Size n = -1;
    if (p.read(s.data(), max, n))
        return "<failed>";
    s.resize(size_t(n));
    return s;
}

bool writeText(FileProvider& p, const std::string& text)
{
    Size n = -1;
    return p.write(text.data(), Size(text.size()), n) || n != Size(text.size());
}

} // namespace

TEST(StandardProvider, OpenModes)
{
    struct Case {
        const char* what;
        int32_t mode;
        bool exists;
        bool openFails;
        const char* readBack; // what a read from the start finds
        bool writeFails;
        const char* afterClose; // the file's content after writing "XY" at offset 0; null: no file
    };
    const Case cases[] = {
        {"read", 1, true, false, "abcdef", true, "abcdef"},
        {"read, missing", 1, false, true, "", true, nullptr},
        {"any other mode reads", 7, true, false, "abcdef", true, "abcdef"},
        {"modify", 2, true, false, "abcdef", false, "XYcdef"},
        {"modify, missing", 2, false, true, "", true, nullptr},
        {"create empties", 3, true, false, "", false, "XY"},
        {"create, missing", 3, false, false, "", false, "XY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        std::string path = scratch.path("file.bin");
        if (c.exists)
            putFile(path, "abcdef");
        StandardFileProvider p;
        ASSERT_EQ(p.open(path, c.mode), c.openFails);
        if (c.openFails) {
            EXPECT_FALSE(fs::exists(path));
            EXPECT_TRUE(p.seek(0));
            continue;
        }
        EXPECT_EQ(readAll(p), c.readBack);
        EXPECT_FALSE(p.seek(0));
        EXPECT_EQ(writeText(p, "XY"), c.writeFails);
        EXPECT_FALSE(p.close());
        EXPECT_EQ(fileContent(path), c.afterClose);
    }
}

TEST(StandardProvider, ReadingAndWritingInTurnWithoutSeeking)
{
    ScratchDir scratch;
    std::string path = scratch.path("turns.bin");
    StandardFileProvider p;
    ASSERT_FALSE(p.open(path, 3));
    ASSERT_FALSE(writeText(p, "abcdef"));
    ASSERT_FALSE(p.seek(2));
    EXPECT_EQ(readAll(p, 2), "cd");
    EXPECT_FALSE(writeText(p, "XY")); // lands behind what was read
    EXPECT_FALSE(p.seek(1));
    EXPECT_EQ(readAll(p, 2), "bc");
    EXPECT_FALSE(writeText(p, "Z"));
    EXPECT_EQ(readAll(p, 8), "XY");
    EXPECT_FALSE(p.close());
    EXPECT_EQ(fileContent(path), "abcZXY");

    // Sizes that cannot be a byte count fail without touching the buffer.
    ASSERT_FALSE(p.open(path, 2));
    char buffer[4] = {'q', 'q', 'q', 'q'};
    Size n = 99;
    EXPECT_TRUE(p.read(buffer, -1, n));
    EXPECT_TRUE(p.write(buffer, -1, n));
    EXPECT_EQ(std::string(buffer, 4), "qqqq");
    EXPECT_EQ(n, 99);
    EXPECT_FALSE(p.close());
    EXPECT_EQ(fileContent(path), "abcZXY");
}

TEST(StandardProvider, TruncationSetsTheLengthAndPositionsAtTheEnd)
{
    ScratchDir scratch;
    std::string path = scratch.path("cut.bin");
    putFile(path, "0123456789");
    StandardFileProvider p;
    ASSERT_FALSE(p.open(path, 2));
    ASSERT_FALSE(writeText(p, "ab")); // pending in the stream's buffer until the truncation
    EXPECT_FALSE(p.truncate(4));
    Size size = 0;
    EXPECT_FALSE(p.getSize(size));
    EXPECT_EQ(size, 4);
    EXPECT_FALSE(writeText(p, "!")); // at the new end
    EXPECT_FALSE(p.getSize(size));
    EXPECT_EQ(size, 5);
    // Growing pads with zeros; the stream stays usable for reading.
    EXPECT_FALSE(p.truncate(7));
    EXPECT_FALSE(p.seek(0));
    EXPECT_EQ(readAll(p), std::string("ab23!\0\0", 7));
    EXPECT_FALSE(p.close());
    EXPECT_EQ(fileContent(path), std::string("ab23!\0\0", 7));
}

TEST(StandardProvider, AfterAFailedTruncationNothingUsesTheClosedStream)
{
    ScopedVerbosity quiet(MP4_LOG_NONE);
    struct Case {
        const char* what;
        Size size;
        bool removeFile;
    };
    const Case cases[] = {
        {"file gone", 2, true},
        {"negative length", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        std::string path = scratch.path("gone.bin");
        putFile(path, "0123456789");
        StandardFileProvider p;
        ASSERT_FALSE(p.open(path, 2));
        if (c.removeFile)
            fs::remove(path);
        EXPECT_TRUE(p.truncate(c.size));
        char b[2];
        Size n = 0;
        EXPECT_TRUE(p.seek(0));
        EXPECT_TRUE(p.read(b, 2, n));
        EXPECT_TRUE(p.write(b, 2, n));
        EXPECT_TRUE(p.truncate(2));
        EXPECT_TRUE(p.close());
        // Nothing was created or cut by the failed calls.
        EXPECT_EQ(fs::exists(path), !c.removeFile);
        if (!c.removeFile) {
            EXPECT_EQ(fileContent(path), "0123456789");
        }
    }
}

TEST(StandardProvider, SizeQueryCountsPendingWritesAndReportsFailure)
{
    ScratchDir scratch;
    std::string path = scratch.path("size.bin");
    StandardFileProvider p;
    ASSERT_FALSE(p.open(path, 3));
    Size size = -1;
    EXPECT_FALSE(p.getSize(size));
    EXPECT_EQ(size, 0);
    ASSERT_FALSE(writeText(p, "12345"));
    EXPECT_FALSE(p.getSize(size));
    EXPECT_EQ(size, 5);
    EXPECT_FALSE(p.close());

    // The query goes by name: with the file gone it fails and says so.
    fs::remove(path);
    testing::internal::CaptureStdout();
    {
        ScopedVerbosity errors(MP4_LOG_ERROR);
        EXPECT_TRUE(p.getSize(size));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "getFileSize: GetFileAttributesExW(" + path + ") failed (2)\n");

    // A folder has no file size, so opening one by name fails in the file object.
    mp4kit::platform::io::File folder(scratch.dir.string(), 1);
    ScopedVerbosity quiet(MP4_LOG_NONE);
    EXPECT_TRUE(folder.open());
    EXPECT_FALSE(folder.isOpen());
}

TEST(StandardProvider, NamesAreUsedAsTheirBytes)
{
    // UTF-8 names, and a name that is not valid UTF-8 (an overlong zero): file names are byte
    // strings, so each names exactly the file that has those bytes.
    const std::string names[] = {
        "plain.m4a",
        "Tön – ♪ 音楽.m4a",
        "emoji \xF0\x9F\x8E\xB5.m4a",
        "bad \xC0\x80 byte.m4a",
        "back\\slash and //double.m4a",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ScratchDir scratch;
        std::string sub = name.find('/') != std::string::npos ? "back\\slash and " : "";
        if (!sub.empty())
            fs::create_directories(scratch.dir / sub);
        std::string path = scratch.path(name);
        StandardFileProvider p;
        ASSERT_FALSE(p.open(path, 3));
        EXPECT_FALSE(writeText(p, "data"));
        EXPECT_FALSE(p.close());
        EXPECT_EQ(fileContent(path), "data");
        ASSERT_FALSE(p.open(path, 1));
        EXPECT_EQ(readAll(p), "data");
        EXPECT_FALSE(p.close());
    }
}

TEST(StandardProvider, ChildProcessesDoNotInheritTheStream)
{
    ScratchDir scratch;
    std::string path = scratch.path("private.bin");
    // Whether the shell that system() starts holds a descriptor of the file.
    auto inherited = [&] {
        std::string fds;
        for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (fs::read_symlink(e.path(), ec) == fs::path(path))
                fds += " /proc/self/fd/" + e.path().filename().string();
        }
        EXPECT_FALSE(fds.empty());
        return std::system(("for f in" + fds + "; do test -e $f && exit 1; done; exit 0").c_str()) != 0;
    };
    for (int32_t mode : {3, 2, 1}) {
        SCOPED_TRACE(mode);
        StandardFileProvider p;
        ASSERT_FALSE(p.open(path, mode));
        EXPECT_FALSE(inherited());
        ASSERT_FALSE(p.truncate(0)); // reopens the file
        EXPECT_FALSE(inherited());
        EXPECT_FALSE(p.close());
    }
}

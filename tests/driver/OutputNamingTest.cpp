// Output names: the extension by mode, the folder, standard input, and the rule that an
// output never names an input file, however that file is spelled.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "driver/OutputNaming.h"

namespace fs = std::filesystem;

namespace {

// All other fields keep the defaults of Options, so a test shows beside the call whatever else it
// changes.
Options optionsWith(uint32_t format)
{
    Options o;
    o.output_format = format;
    return o;
}

// A scratch folder that lives as long as the object. Its path is built from the random seed and
// the test's name, so a test may hold just one: a second would get the same path and wipe the
// first one's files.
class TempDir {
public:
    TempDir()
    {
        path_ = fs::temp_directory_path() / ("lorv-naming-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Files left by an interrupted run would change the results; a leftover hard link, for
        // one, would make creating it again throw.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Returns the full path for a relative name. Unless create is false, it also makes the parent
    // folders and writes one byte, so the file exists on disk.
    std::wstring file(const std::string& relative, bool create = true) const
    {
        fs::path p = path_ / relative;
        if (create) {
            fs::create_directories(p.parent_path());
            std::ofstream(p) << "x";
        }
        return p.wstring();
    }
    std::wstring dir() const { return path_.wstring(); }

private:
    fs::path path_;
};

TEST(OutputNaming, ExtensionAndFolderByMode)
{
    const wchar_t* out = L"out";
    // Only the last dot of the last path part starts an extension: "a.b.c.flac" keeps "a.b.c",
    // while ".hidden" keeps nothing and gives ".m4a". Where the mode adds no extension, a stem of
    // "." (from "..") or an empty one would name a folder, so "_." and "_" are expected. Standard
    // input gets no folder, even when one is set.
    struct Case {
        const wchar_t* input;
        Options options;
        const wchar_t* expected;
    } cases[] = {
        {L"/music/a.wav", optionsWith(fourcc("aac ")), L"./a.m4a"},
        {L"/music/a.wav", optionsWith(fourcc("aach")), L"./a.m4a"},
        {L"/music/a.wav", [&] { auto o = optionsWith(fourcc("aac ")); o.output_directory = out; return o; }(), L"out/a.m4a"},
        {L"/music/a.wav", [] { auto o = optionsWith(fourcc("aac ")); o.adts = true; return o; }(), L"./a.aac"},
        {L"/music/a.wav", [] { auto o = optionsWith(fourcc("alac")); o.caf = true; return o; }(), L"./a.caf"},
        {L"/music/a.wav", optionsWith(fourcc("alac")), L"./a.m4a"},
        {L"/music/a.wav", optionsWith(fourcc("lpcm")), L"./a.wav"},
        {L"/music/a.wav", optionsWith(fourcc("peak")), L"./a"},
        {L"/music/a.wav", optionsWith(fourcc("play")), L"./a"},
        {L"a.b.c.flac", optionsWith(fourcc("aac ")), L"./a.b.c.m4a"},
        {L"noext", optionsWith(fourcc("aac ")), L"./noext.m4a"},
        {L"dir.d/noext", optionsWith(fourcc("aac ")), L"./noext.m4a"},
        {L".hidden", optionsWith(fourcc("aac ")), L"./.m4a"},
        {L"-", optionsWith(fourcc("aac ")), L"stdin.m4a"},
        {L"-", [&] { auto o = optionsWith(fourcc("lpcm")); o.output_directory = out; return o; }(), L"stdin.wav"},
        // Names from tags are relative paths: only their last part is used.
        {L"Artist/Album/01 Title.stub", optionsWith(fourcc("aac ")), L"./01 Title.m4a"},
        {L"../../etc/passwd", optionsWith(fourcc("aac ")), L"./passwd.m4a"},
        {L"a/..", optionsWith(fourcc("peak")), L"./_."},
        {L"...stub", optionsWith(fourcc("aac ")), L"./...m4a"},
        {L"x/", optionsWith(fourcc("play")), L"./_"},
    };
    for (const auto& c : cases) {
        // The rows share one assertion, so the trace tells which input failed.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.input)));
        EXPECT_EQ(getOutputFileName(c.input, c.options), c.expected);
    }
}

TEST(OutputNaming, ExplicitOutputNameIsKept)
{
    Options o = optionsWith(fourcc("aac "));
    o.output_filename = L"-";
    EXPECT_EQ(getOutputFileName(L"a.wav", o), L"-");
    o.output_filename = L"x.m4a";
    EXPECT_EQ(getOutputFileName(L"whatever.flac", o), L"x.m4a");
}

TEST(OutputNaming, NeverTheInputFileItself)
{
    TempDir tmp;
    const std::wstring input = tmp.file("song.m4a");
    Options o = optionsWith(fourcc("alac"));
    // The option holds a bare pointer, so the string needs a variable that outlives the calls.
    const std::wstring dir = tmp.dir();
    o.output_directory = dir.c_str();
    EXPECT_EQ(getOutputFileName(input, o), dir + L"/song_.m4a");

    // Another spelling of the same folder, and the input named through "..".
    const std::wstring dotted = dir + L"/sub/..";
    // The folder has to exist, or "sub/.." could not be resolved on disk.
    fs::create_directories(dir + L"/sub");
    o.output_directory = dotted.c_str();
    EXPECT_EQ(getOutputFileName(dir + L"/sub/../song.m4a", o), dotted + L"/song_.m4a");

    // A hard link of the input where the output would go.
    const std::wstring other = dir + L"/other";
    fs::create_directories(other);
    // The two paths differ even when fully resolved, so only the identity of the file shows the
    // clash.
    fs::create_hard_link(input, other + L"/song.m4a");
    o.output_directory = other.c_str();
    EXPECT_EQ(getOutputFileName(input, o), other + L"/song_.m4a");

    // An existing file that is not the input is simply overwritten.
    const std::wstring third = dir + L"/third";
    tmp.file("third/song.m4a");
    o.output_directory = third.c_str();
    EXPECT_EQ(getOutputFileName(input, o), third + L"/song.m4a");

    // From the current folder, as "./song_.m4a".
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the temporary
    // folder is removed.
    fs::current_path(dir);
    o.output_directory = nullptr;
    EXPECT_EQ(getOutputFileName(L"song.m4a", o), L"./song_.m4a");
    fs::current_path(previous);
}

TEST(OutputNaming, NeverAnotherInputOfTheBatch)
{
    TempDir tmp;
    const std::wstring a = tmp.file("a.wav");
    const std::wstring aM4a = tmp.file("a.m4a");
    const std::wstring aUnderscore = tmp.file("a_.m4a");
    Options o = optionsWith(fourcc("aac "));
    const std::wstring dir = tmp.dir();
    o.output_directory = dir.c_str();
    // Without a list of inputs, the existing a.m4a is just a file to overwrite. Listed, it pushes
    // the name to a_.m4a, and with that listed too, to a__.m4a.
    EXPECT_EQ(getOutputFileName(a, o), dir + L"/a.m4a");
    EXPECT_EQ(getOutputFileName(a, o, {a, aM4a}), dir + L"/a_.m4a");
    EXPECT_EQ(getOutputFileName(a, o, {aM4a, aUnderscore}), dir + L"/a__.m4a");
}

TEST(OutputNaming, ExplicitOutputThatIsTheInputIsRefused)
{
    TempDir tmp;
    const std::wstring input = tmp.file("a.wav");
    Options o = optionsWith(fourcc("lpcm"));
    // The extra "/./" makes the text differ from the input's path while naming the same file.
    const std::wstring same = tmp.dir() + L"/./a.wav";
    o.output_filename = same.c_str();
    EXPECT_THROW(getOutputFileName(input, o), std::runtime_error);
    // The first argument is a title, not a path, so the clash can only come from the list.
    EXPECT_THROW(getOutputFileName(L"track 2", o, {input}), std::runtime_error);
    const std::wstring other = tmp.file("b.wav");
    o.output_filename = other.c_str();
    EXPECT_EQ(getOutputFileName(input, o), other);  // an existing file that is no input
}

TEST(OutputNaming, StatisticsFile)
{
    EXPECT_EQ(statFileName(L"out.d/song.m4a"), L"out.d/song.stat.txt");
    // The dot in "out.d" belongs to the folder and must not be taken for an extension.
    EXPECT_EQ(statFileName(L"out.d/song"), L"out.d/song.stat.txt");

    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    writeStatLine(f, 256.5);
    writeStatLine(f, 1234567.0);
    writeStatLine(f, 128.0);
    // A stream needs repositioning between writing and reading.
    std::rewind(f);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // Six significant digits without trailing zeros: 1234567 becomes 1.23457e+06 and 128.0 becomes
    // 128.
    EXPECT_EQ(std::string(buf, n), "256.5\n1.23457e+06\n128\n");
}

}  // namespace

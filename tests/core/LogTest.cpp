/*
 * Sends messages through Log::instance()->printf() and compares what reaches the debug hook,
 * standard error and a log file. The outputs build up in order: the hook alone first, then
 * standard error and the file once they are enabled. The LC_CTYPE locale is set to "C" meanwhile,
 * so the UTF-8 written cannot come from the locale's own conversion.
 */
#include "core/Log.h"
#include "core/StringUtils.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The Log is process-wide, so its whole life is one test: first no stream, then standard error
// and a log file.
TEST(Log, WritesIdenticalUtf8ToDebuggerOutputStderrAndTheLogFile)
{
    // Copied at once, because a later setlocale() may overwrite the string it returned.
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    std::vector<std::wstring> debug;
    platform::setDebugOutputHook([&](const std::wstring& text) { debug.push_back(text); });

    Log::instance()->printf(L"before %d\n", 1);
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0], L"before 1\n");

    std::string pattern = (std::filesystem::temp_directory_path() / "lorv-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::string dir = pattern;
    std::string errPath = dir + "/stderr.txt", logPath = dir + "/log.txt";
    std::ofstream(logPath) << "old contents that must go";

    // Standard error goes to a file for the duration of the test.
    std::fflush(stderr);
    // Keeps the real standard error on a second descriptor so that it can be put back after the
    // writes.
    int savedErr = dup(2);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(errFd, 0);
    dup2(errFd, 2);
    close(errFd);

    Log::instance()->enable_stderr();
    Log::instance()->enable_file(util::utf8ToWide(logPath).c_str());
    Log::instance()->printf(L"WARNING: %s\n", L"caf\u00E9 \U0001F3B5");
    Log::instance()->printf(L"%hs, lorv %s\n", "\xE2\x82\xAC", L"1.0");
    // A format with %n is refused, and its text is then written out as it stands.
    Log::instance()->printf(L"bad format %n\n");
    std::fflush(stderr);
    dup2(savedErr, 2);
    close(savedErr);

    const std::string expected = "WARNING: caf\xC3\xA9 \xF0\x9F\x8E\xB5\n"
                                 "\xE2\x82\xAC, lorv 1.0\n"
                                 "bad format %n\n";
    EXPECT_EQ(slurp(errPath), expected);
    EXPECT_EQ(slurp(logPath), expected) << "the log file is truncated and written unbuffered";
    // One message from before the streams were enabled and three after.
    ASSERT_EQ(debug.size(), 4u);
    EXPECT_EQ(debug[1], L"WARNING: caf\u00E9 \U0001F3B5\n");

    // Opening a log file that cannot be created throws; nothing is registered.
    EXPECT_THROW(Log::instance()->enable_file(util::utf8ToWide(dir + "/no/such/log").c_str()),
                 std::runtime_error);
    // The hook refers to the local debug vector, so it has to go before the test returns.
    platform::setDebugOutputHook(nullptr);
    std::setlocale(LC_CTYPE, saved.c_str());
    fs::remove_all(dir);
}

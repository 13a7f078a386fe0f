// Runs the built program in a scratch folder and captures its exit code and both streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace programrun {

namespace fs = std::filesystem;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh folder per test, removed afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = fs::temp_directory_path() /
                 ("lorv-run-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                  std::to_string(::getpid()));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~ScratchDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

// Runs a shell command line in dir; the registry stand-in is an empty file unless the command
// sets LORV_REGISTRY itself, so an installed toolbox never changes the result.
inline Result runShell(const ScratchDir& dir, const std::string& command)
{
    std::string out = dir.file(".stdout"), err = dir.file(".stderr");
    std::string line = "cd " + quote(dir.path().string()) + " && : > .empty.ini && LORV_REGISTRY=" +
                       quote(dir.file(".empty.ini")) + " ; export LORV_REGISTRY; ( " + command + " ) >" + quote(out) +
                       " 2>" + quote(err) + " </dev/null";
    int status = std::system(line.c_str());
    Result result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

inline std::string lorv()
{
    return quote(LORV_BUILD_DIR "/lorv");
}

// The program with its arguments (already quoted where needed).
inline Result runLorv(const ScratchDir& dir, const std::string& arguments)
{
    return runShell(dir, lorv() + " " + arguments);
}

} // namespace programrun

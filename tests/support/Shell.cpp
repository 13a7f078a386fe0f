/*
 * Builds shell command lines and runs them through std::system or popen. runShell() is the full
 * form: it sends both streams to files in the scratch folder and reads them back once the command
 * has ended. The last two functions run nothing themselves; they return shell text for a test to
 * put in its command.
 */
#include "tests/support/Shell.h"

#include "tests/support/Files.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace testsupport {

std::string quote(const std::string& text)
{
    std::string quoted = "'";
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string missingTools(std::initializer_list<const char*> names)
{
    std::string missing;
    for (const char* name : names)
        if (!haveTool(name))
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    return missing;
}

bool toolsRequired()
{
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

int run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string capture(const std::string& command, bool withStderr)
{
    std::string out;
    FILE* pipe = popen((command + (withStderr ? " 2>&1" : "")).c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

Result runShell(const ScratchDir& dir, const std::string& command)
{
    std::string out = dir.file(".stdout"), err = dir.file(".stderr");
    // The parentheses make the redirections cover the whole command, even one with several parts
    // joined by semicolons. Standard input is empty, so nothing waits for a terminal.
    std::string line = "cd " + quote(dir.path().string()) + " && : > .empty.ini && LORV_REGISTRY=" +
                       quote(dir.file(".empty.ini")) + " ; export LORV_REGISTRY; ( " + command + " ) >" + quote(out) +
                       " 2>" + quote(err) + " </dev/null";
    int status = std::system(line.c_str());
    Result result;
    // A shell ended by a signal has no exit code and gives -1.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText(out);
    result.err = readText(err);
    return result;
}

std::string lorv()
{
    return quote(LORV_BUILD_DIR "/lorv");
}

Result runLorv(const ScratchDir& dir, const std::string& arguments)
{
    return runShell(dir, lorv() + " " + arguments);
}

std::string waitForFile(const std::string& name)
{
    // 600 tries of 0.1 seconds; after that the text simply goes on, file or not.
    return "for i in $(seq 600); do [ -e " + quote(name) + " ] && break; sleep 0.1; done";
}

// The caller's command must set $pid; the closing wait hands on that process's exit status.
std::string interruptOnceMarked(const std::string& marker, const std::string& sent)
{
    // A second after the marker lets the program drain what the pipe still holds.
    return waitForFile(marker) + "; sleep 1; kill -INT $pid; touch " + quote(sent) + "; wait $pid";
}

} // namespace testsupport

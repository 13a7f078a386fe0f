// Running shell tools and the built program from tests.
#pragma once

#include "tests/support/Scratch.h"

#include <initializer_list>
#include <string>

namespace testsupport {

// text in single quotes for the shell.
std::string quote(const std::string& text);

// True when the shell finds the command.
bool haveTool(const char* name);

// The named tools the shell does not find, as "a, b"; empty when all are there.
std::string missingTools(std::initializer_list<const char*> names);

// True when the environment's CI variable is set (to anything but "", "0" or "false"): a
// continuous-integration machine must have every tool, so a missing one fails the test there.
bool toolsRequired();

// The command's exit status as std::system gives it; its output is discarded.
int run(const std::string& command);

// What the command writes to standard output (with withStderr, its errors too).
std::string capture(const std::string& command, bool withStderr = false);

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line in dir and captures its exit code and both streams. The registry
// stand-in is an empty file unless the command sets LORV_REGISTRY itself, so an installed
// toolbox never changes the result.
Result runShell(const ScratchDir& dir, const std::string& command);

// The built program, quoted for the shell.
std::string lorv();

// The program with its arguments (already quoted where needed), run in dir.
Result runLorv(const ScratchDir& dir, const std::string& arguments);

// Shell text that waits until the file marker exists (a feeding job creates it once the program
// has taken its audio), then sends SIGINT to the process in $pid, creates the file sent (for the
// feeding job to go on, see waitForFile) and waits for the process. Timing by markers instead of
// fixed sleeps keeps interrupt tests right on a busy machine.
std::string interruptOnceMarked(const std::string& marker, const std::string& sent = "sent");

// Shell text that waits until the file exists, for at most a minute.
std::string waitForFile(const std::string& name);

} // namespace testsupport

// Skips the test, naming the missing tools, unless every named tool is installed; on a CI
// machine (toolsRequired) a missing tool fails the test instead, so CI never skips silently.
#define REQUIRE_TOOLS(...)                                                                         \
    if (const std::string lorvMissingTools = ::testsupport::missingTools({__VA_ARGS__});          \
        lorvMissingTools.empty()) {                                                                \
    } else if (::testsupport::toolsRequired())                                                     \
        GTEST_FAIL() << "not installed: " << lorvMissingTools << " (CI requires every tool)";      \
    else                                                                                           \
        GTEST_SKIP() << "not installed: " << lorvMissingTools

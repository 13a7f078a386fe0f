// A stop signal in the middle of a batch: the current output is finished and playable, no
// further track starts, and the exit status says the run was stopped.

#include "tests/driver/GeneratedAudio.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

struct Stopped {
    bool exited = false;
    int code = -1;
};

// Runs `lorv --raw - later.wav` in dir with raw silence streaming into standard input; once the
// program has taken a few seconds of audio, sends signal, keeps the stream going and waits for
// the program to end by itself.
Stopped stopWhileEncoding(const ScratchDir& dir, int signal)
{
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        setenv("LORV_REGISTRY", dir.file(".empty.ini").c_str(), 1);
        std::signal(SIGPIPE, SIG_DFL);
        execl(LORV_BUILD_DIR "/lorv", "lorv", "--raw", "-", "later.wav", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::vector<char> silence(65536, 0);
    const size_t enough = 44100 * 4 * 5;  // five seconds of 16-bit stereo
    size_t written = 0;
    bool signalled = false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!signalled && written >= enough) {
            kill(pid, signal);
            signalled = true;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            close(fds[1]);
            Stopped result;
            result.exited = WIFEXITED(status);
            result.code = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
            return result;
        }
        pollfd p{fds[1], POLLOUT, 0};
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLOUT)) {
            ssize_t n = write(fds[1], silence.data(), silence.size());
            if (n > 0)
                written += size_t(n);
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(fds[1]);
    return {};
}

} // namespace

TEST(StopSignal, EachStopSignalFinishesTheOutputStartsNoMoreAndExitsWith128PlusItsNumber)
{
    REQUIRE_TOOLS("ffprobe", "sox");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ScratchDir dir;
        runShell(dir, ":");  // the empty registry file
        makeTone(dir, "later.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440");
        Stopped stopped = stopWhileEncoding(dir, signal);
        ASSERT_TRUE(stopped.exited) << "ended by signal " << -stopped.code;
        EXPECT_EQ(stopped.code, 128 + signal);
        Result probe = runShell(dir, "ffprobe -v error -show_entries format=duration -of csv=p=0 stdin.m4a");
        ASSERT_EQ(probe.code, 0) << probe.err;
        EXPECT_GE(std::stod(probe.out), 4.0);
        EXPECT_FALSE(fs::exists(dir.path() / "later.m4a"));
    }
}

namespace {

// The program started in dir as a process of its own, standard input from stdinFd (or
// /dev/null), standard error into dir/err.txt.
pid_t startProgram(const ScratchDir& dir, const std::vector<std::string>& arguments, int stdinFd = -1)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::string errName = dir.file("err.txt");
    pid_t pid = fork();
    if (pid == 0) {
        int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        setenv("LORV_REGISTRY", dir.file(".empty.ini").c_str(), 1);
        std::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> argv{const_cast<char*>("lorv")};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LORV_BUILD_DIR "/lorv", argv.data());
        _exit(127);
    }
    return pid;
}

// Waits until the process sits in the system call number call (on descriptor fd, when given),
// as /proc shows it. False at the deadline or when the process ended.
bool waitUntilBlockedIn(pid_t pid, long call, long fd = -1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
        long number = -1;
        std::string first;
        if (file >> number >> first && number == call && (fd < 0 || std::stol(first, nullptr, 16) == fd))
            return true;
        int status;
        if (waitpid(pid, &status, WNOHANG | WNOWAIT) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Sends signal and waits (at most 20 seconds) for the process to end by itself.
Stopped stopAndWait(pid_t pid, int signal, std::chrono::milliseconds* took)
{
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, signal);
    int status = 0;
    while (std::chrono::steady_clock::now() - sent < std::chrono::seconds(20)) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
            Stopped result;
            result.exited = WIFEXITED(status);
            result.code = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return {};
}

bool canSeeSystemCalls()
{
    std::ifstream self("/proc/self/syscall");
    long number;
    return bool(self >> number);
}

} // namespace

TEST(StopSignal, EndsAWaitOnANamedPipeOrAStalledStream)
{
    REQUIRE_TOOLS("sox");
    if (!canSeeSystemCalls())
        GTEST_SKIP() << "/proc does not show the system call a process waits in";
    ScratchDir dir;
    runShell(dir, ":");  // the empty registry file
    makeTone(dir, "in.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440");
    makeTone(dir, "noise.wav", "-r 44100 -c 2 -b 16", "synth 3 whitenoise");
    ASSERT_EQ(runShell(dir, "mkfifo fifo").code, 0);
    enum Feed { Nothing, ReaderThatNeverReads, StalledInput };
    struct Case {
        std::vector<std::string> arguments;
        Feed feed;
        long call;  // the one the program waits in
        int signal;
    } cases[] = {
        {{"--adts", "in.wav", "-o", "fifo"}, Nothing, SYS_openat, SIGTERM},
        {{"-D", "in.wav", "-o", "fifo"}, Nothing, SYS_openat, SIGINT},
        {{"--log", "fifo", "in.wav", "-o", "out.m4a"}, Nothing, SYS_openat, SIGHUP},
        {{"-D", "noise.wav", "-o", "fifo"}, ReaderThatNeverReads, SYS_write, SIGTERM},
        {{"--raw", "-", "-o", "stalled.m4a"}, StalledInput, SYS_read, SIGTERM},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE(shown + strsignal(c.signal));
        int reader = -1, input[2] = {-1, -1};
        if (c.feed == ReaderThatNeverReads)
            reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        if (c.feed == StalledInput) {
            ASSERT_EQ(pipe(input), 0);
            std::vector<char> second(44100 * 4, 0);
            ASSERT_EQ(write(input[1], second.data(), 65536), 65536);  // then nothing more comes
        }
        pid_t pid = startProgram(dir, c.arguments, input[0]);
        if (input[0] >= 0)
            close(input[0]);
        const bool blocked = waitUntilBlockedIn(pid, c.call, c.feed == StalledInput ? 0 : -1);
        std::chrono::milliseconds took{0};
        Stopped stopped = stopAndWait(pid, c.signal, &took);
        if (reader >= 0)
            close(reader);
        if (input[1] >= 0)
            close(input[1]);
        EXPECT_TRUE(blocked) << readText(dir.path() / "err.txt");
        ASSERT_TRUE(stopped.exited) << "still waiting, or ended by signal " << -stopped.code;
        EXPECT_EQ(stopped.code, 128 + c.signal) << readText(dir.path() / "err.txt");
        EXPECT_LT(took, std::chrono::seconds(5));
    }
    // The input that stalled ended where the stop came: the output holds what had come.
    if (haveTool("ffprobe")) {
        Result probe = runShell(dir, "ffprobe -v error -show_entries format=duration -of csv=p=0 stalled.m4a");
        EXPECT_EQ(probe.code, 0) << probe.err;
    }
}

// A stop signal in the middle of a batch: the current output is finished and playable, no
// further track starts, and the exit status says the run was stopped.

#include "tests/driver/GeneratedAudio.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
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

#include "platform/console/Signals.h"

#include "platform/StopRequest.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/time.h>

namespace sys {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<std::atomic<bool>*> g_interruptFlag{nullptr};

static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "the handler needs a lock-free pointer");

// After a stop request the wake-up signal comes every tenth of a second: a call that began to
// wait after the request (the flag was set just before it blocked) is interrupted as well.
constexpr suseconds_t kWakeUpInterval = 100000;

extern "C" void onWakeUp(int) {}

extern "C" void onInterrupt(int signal)
{
    const int savedErrno = errno;
    platform::noteStopRequest(signal);
    if (auto* flag = g_interruptFlag.load(std::memory_order_relaxed))
        flag->store(true, std::memory_order_relaxed);
    struct itimerval wakeUp{};
    wakeUp.it_interval.tv_usec = kWakeUpInterval;
    wakeUp.it_value.tv_usec = kWakeUpInterval;
    setitimer(ITIMER_REAL, &wakeUp, nullptr);
    errno = savedErrno;
}

}  // namespace

void installInterruptHandler(std::atomic<bool>& flag)
{
    g_interruptFlag.store(&flag);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    // No SA_RESTART: a call blocked on a pipe, a terminal or a named pipe without its other end
    // returns EINTR, and the file layer gives up on it once a stop has been requested.
    sa.sa_flags = 0;
    sigemptyset(&sa.sa_mask);
    // One stop signal at a time: the handler's two stores are not interleaved with another's.
    for (int signal : kStopSignals)
        sigaddset(&sa.sa_mask, signal);
    for (int signal : kStopSignals)
        sigaction(signal, &sa, nullptr);
    // The wake-up signal only interrupts; it is not restarted either.
    sa.sa_handler = onWakeUp;
    sigaction(SIGALRM, &sa, nullptr);
}

int interruptSignal()
{
    return platform::stopRequestSignal();
}

int interruptExitStatus()
{
    int signal = interruptSignal();
    return 128 + (signal ? signal : SIGINT);
}

namespace {

void ignoreSignal(int signal)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(signal, &sa, nullptr);
}

}  // namespace

void ignoreBrokenPipe()
{
    ignoreSignal(SIGPIPE);
}

void ignoreFileSizeLimit()
{
    ignoreSignal(SIGXFSZ);
}

}  // namespace sys

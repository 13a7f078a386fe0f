#include "platform/console/Signals.h"

#include <csignal>
#include <cstring>

namespace sys {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<std::atomic<bool>*> g_interruptFlag{nullptr};
std::atomic<int> g_firstSignal{0};

static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free signal number");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "the handler needs a lock-free pointer");

extern "C" void onInterrupt(int signal)
{
    int none = 0;
    g_firstSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    if (auto* flag = g_interruptFlag.load(std::memory_order_relaxed))
        flag->store(true, std::memory_order_relaxed);
}

}  // namespace

void installInterruptHandler(std::atomic<bool>& flag)
{
    g_interruptFlag.store(&flag);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // One stop signal at a time: the handler's two stores are not interleaved with another's.
    for (int signal : kStopSignals)
        sigaddset(&sa.sa_mask, signal);
    for (int signal : kStopSignals)
        sigaction(signal, &sa, nullptr);
}

int interruptSignal()
{
    return g_firstSignal.load(std::memory_order_relaxed);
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

#include "platform/console/Signals.h"

#include <csignal>
#include <cstring>

namespace sys {
namespace {

std::atomic<std::atomic<bool>*> g_interruptFlag{nullptr};

static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "the handler needs a lock-free pointer");

extern "C" void onInterrupt(int)
{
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
    sigaction(SIGINT, &sa, nullptr);
}

void ignoreBrokenPipe()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace sys

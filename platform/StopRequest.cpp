/*
 * Keeps the first stop signal in one lock-free atomic. The exchange succeeds only from 0, so a
 * SIGTERM after a SIGINT leaves SIGINT recorded.
 */
#include "platform/StopRequest.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free record");

} // namespace

void noteStopRequest(int signal)
{
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

int stopRequestSignal()
{
    return g_stopSignal.load(std::memory_order_relaxed);
}

bool stopRequested()
{
    return stopRequestSignal() != 0;
}

} // namespace platform

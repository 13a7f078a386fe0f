/*
 * Both entry points serve one atomic flag; relaxed order suffices, as it guards no other data.
 */
#include "core/Interrupt.h"

#include "platform/console/Signals.h"

std::atomic<bool> g_interrupted{false};

bool consoleCtrlHandler(uint32_t)
{
    g_interrupted.store(true, std::memory_order_relaxed);
    return true;
}

void installConsoleCtrlHandler()
{
    sys::installInterruptHandler(g_interrupted);
}

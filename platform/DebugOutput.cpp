/*
 * Hands each text to one replaceable process-wide hook under a mutex.
 */
#include "platform/DebugOutput.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_hookMutex;
DebugOutputHook g_hook;
} // namespace

DebugOutputHook setDebugOutputHook(DebugOutputHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    std::swap(g_hook, hook);
    return hook;
}

void debugOutput(const std::wstring& text)
{
    // Held while the hook runs, so a hook must not call either function here.
    std::lock_guard<std::mutex> lock(g_hookMutex);
    if (g_hook)
        g_hook(text);
}

} // namespace platform

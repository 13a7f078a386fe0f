// The debugger-output channel: every Log message and a few start-up texts are sent here.
// Silent by default; a test or a diagnostic build installs a hook to see the texts.
#pragma once

#include <functional>
#include <string>

namespace platform {

using DebugOutputHook = std::function<void(const std::wstring&)>;

// Replaces the hook (an empty function silences the channel again); returns the previous one.
DebugOutputHook setDebugOutputHook(DebugOutputHook hook);
void debugOutput(const std::wstring& text);

} // namespace platform

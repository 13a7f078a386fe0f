#pragma once
// A stop request (Ctrl-C, SIGTERM, SIGHUP) asks the running work to stop at the next convenient
// point: the current output is still finished normally and no further track starts.

#include <atomic>
#include <cstdint>

// Set once by a stop request, never reset. Work loops test it between steps.
extern std::atomic<bool> g_interrupted;

// Sets g_interrupted; true for every event, so the process is not ended.
bool consoleCtrlHandler(uint32_t event);

// Routes the stop signals to the flag. Called when the work begins, before the inputs are opened.
void installConsoleCtrlHandler();

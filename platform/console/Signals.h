#pragma once
// Ctrl-C handling: SIGINT only raises a flag that the work loops poll, so the current output
// is still finished normally. SIGPIPE is ignored so a closed pipe shows up as a write error.

#include <atomic>

namespace sys {

// Installs a SIGINT handler (SA_RESTART) that stores true into flag and does nothing else.
// The flag must outlive the process's use of the handler (a process-wide object).
void installInterruptHandler(std::atomic<bool>& flag);

// Writes to a closed pipe then fail with EPIPE instead of ending the process.
void ignoreBrokenPipe();

}  // namespace sys

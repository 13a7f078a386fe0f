#pragma once
// Stop requests: SIGINT (Ctrl-C), SIGTERM (a service stop, `timeout`) and SIGHUP (a closed
// terminal) only raise a flag that the work loops poll, so the current output is still finished
// normally. SIGPIPE and SIGXFSZ are ignored so a closed pipe and a file-size limit show up as
// write errors.

#include <atomic>

namespace sys {

// Installs a handler for SIGINT, SIGTERM and SIGHUP that stores true into flag and records the
// first such signal (platform/StopRequest.h). Blocked calls are not restarted: they fail with
// EINTR, and the file layer ends its waits once a stop has been requested. From the first stop
// signal on, SIGALRM comes every 100 ms, so a wait that begins after the request ends as well. The flag must outlive the process's use of the handler (a
// process-wide object).
void installInterruptHandler(std::atomic<bool>& flag);

// The number of the first stop signal received since the handler was installed, or 0.
int interruptSignal();

// The exit status of a run that a stop request ended: 128 plus the signal's number, the shells'
// convention for a death by that signal. A request that came without a signal counts as SIGINT.
int interruptExitStatus();

// Writes to a closed pipe then fail with EPIPE instead of ending the process.
void ignoreBrokenPipe();

// A write beyond the file-size limit (ulimit -f) then fails with EFBIG, as on a full volume,
// instead of ending the process without a word and leaving a partial output.
void ignoreFileSizeLimit();

}  // namespace sys

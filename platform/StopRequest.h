#pragma once
// The process-wide record of a stop request (a stop signal). The signal handler writes it; the
// file layer reads it, so that a call which a stop signal interrupted (EINTR) gives up instead
// of waiting on: opening a pipe nobody reads, reading a stalled producer, writing to a stalled
// consumer.

namespace platform {

// Records signal as the stop request unless one came before. Async-signal-safe.
void noteStopRequest(int signal);

// The signal of the first stop request, or 0 when none came.
int stopRequestSignal();

// True once a stop has been requested.
bool stopRequested();

} // namespace platform

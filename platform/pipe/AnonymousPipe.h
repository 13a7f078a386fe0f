// An anonymous pipe between two threads of the process: one end is written by a producer
// thread, the other read by the consumer. Each end is used by one thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

namespace platform {

class AnonymousPipe {
public:
    AnonymousPipe() = default;
    ~AnonymousPipe();
    AnonymousPipe(const AnonymousPipe&) = delete;
    AnonymousPipe& operator=(const AnonymousPipe&) = delete;

    // Creates the pipe and asks for a buffer of bufferBytes (the system may grant more, or keep
    // its default when the request is above the per-user limit). Returns 0, or the errno value
    // of the failed call.
    int open(size_t bufferBytes);

    // Reads until at least minimum bytes (and at most maximum) have arrived or the writer end
    // is closed; interrupted reads are retried. Returns the bytes read, or -1 when the first
    // read failed (errno set).
    int64_t read(void* buffer, size_t minimum, size_t maximum);
    int64_t read(void* buffer, size_t size) { return read(buffer, size, size); }
    // Writes every byte; interrupted and partial writes are continued. False when the reader
    // end is closed (the write thread must have the broken-pipe signal blocked, see below) or
    // the write failed.
    bool write(const void* data, size_t size);

    void closeReader();
    void closeWriter();
    bool readerOpen() const { return m_reader >= 0; }
    bool writerOpen() const { return m_writer >= 0; }

private:
    int m_reader = -1;
    int m_writer = -1;
};

// Starts body on a new thread that has the broken-pipe signal blocked, so that a write to a pipe
// whose reader went away fails with EPIPE instead of ending the process. Throws
// std::system_error when the thread cannot be started.
std::thread startPipeWriterThread(std::function<void()> body);

} // namespace platform

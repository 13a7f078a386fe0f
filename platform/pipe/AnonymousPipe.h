// An anonymous pipe between two threads of the process: one end is written by a producer
// thread, the other read by the consumer. Each end is used by one thread only.
//
// Both ends live in this process, so the pipe is a ring buffer in memory rather than a kernel
// pipe: bytes cross with one copy in and one copy out, and no system call is made while data
// and space are at hand. Waking the other thread is the costly part of a pipe, and it is kept
// off the reader, which is the thread that matters (it feeds the encoder): when the ring is
// full the writer naps for about the time the reader needs to drain half of it and then looks
// again, instead of waiting to be woken by every read. The reader wakes the writer only when it
// finds the ring run dry while the writer naps, and the writer shortens its naps after that.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class AnonymousPipe {
public:
    AnonymousPipe() = default;
    ~AnonymousPipe() = default;
    AnonymousPipe(const AnonymousPipe&) = delete;
    AnonymousPipe& operator=(const AnonymousPipe&) = delete;

    // Creates the pipe with a buffer of bufferBytes (at least one byte). Returns 0, or the
    // errno value of the failure (ENOMEM, or EINVAL for a pipe that is already open).
    int open(size_t bufferBytes);

    // Reads until at least minimum bytes (and at most maximum) have arrived or the writer end
    // is closed. Returns the bytes read; 0 once the writer end is closed and the data is used
    // up, or when the reader end is closed.
    int64_t read(void* buffer, size_t minimum, size_t maximum);
    int64_t read(void* buffer, size_t size) { return read(buffer, size, size); }
    // Writes every byte, waiting for space as needed. False when the reader end is closed
    // (before or while writing): nobody will read the rest.
    bool write(const void* data, size_t size);

    // Closing an end wakes the thread waiting at the other end.
    void closeReader();
    void closeWriter();
    bool readerOpen() const { return m_open && !m_readerClosed.load(); }

private:
    size_t filled() const { return size_t(m_written.load() - m_taken.load()); }
    void copyIn(const uint8_t* data, size_t n);
    void copyOut(uint8_t* out, size_t n);
    void waitForData(size_t wanted);
    void waitForSpace();

    std::unique_ptr<uint8_t[]> m_ring;
    size_t m_capacity = 0;
    bool m_open = false;
    // Bytes written and taken since the start; each is advanced by its own end only.
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_taken{0};
    std::atomic<bool> m_readerClosed{false};
    std::atomic<bool> m_writerClosed{false};

    std::mutex m_mutex;
    std::condition_variable m_readerWake;
    std::condition_variable m_writerWake;
    // Set by a waiting end under the mutex; the other end takes the mutex and wakes it.
    std::atomic<bool> m_readerWaits{false};
    std::atomic<size_t> m_readerWants{0}; // bytes the waiting reader needs
    std::atomic<bool> m_writerNaps{false};
    bool m_writerKicked = false; // the reader ran dry during a nap (under the mutex)
    std::chrono::microseconds m_nap{200}; // the writer's current nap; its own
};

// Starts body on a new thread that has the broken-pipe signal blocked, so that a write to a
// system pipe or socket whose reader went away fails with EPIPE instead of ending the process.
// Throws std::system_error when the thread cannot be started.
std::thread startPipeWriterThread(std::function<void()> body);

} // namespace platform

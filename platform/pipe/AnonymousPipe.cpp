#include "platform/pipe/AnonymousPipe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <pthread.h>

namespace platform {

namespace {

// The writer's naps stay within these bounds: short enough that a reader which runs dry
// waits little, long enough that a nap is not a busy loop.
constexpr std::chrono::microseconds kShortestNap{20};
constexpr std::chrono::microseconds kLongestNap{10000};

} // namespace

int AnonymousPipe::open(size_t bufferBytes)
{
    if (m_open)
        return EINVAL;
    m_capacity = std::max<size_t>(bufferBytes, 1);
    m_ring.reset(new (std::nothrow) uint8_t[m_capacity]);
    if (!m_ring)
        return ENOMEM;
    m_open = true;
    return 0;
}

void AnonymousPipe::copyIn(const uint8_t* data, size_t n)
{
    const size_t at = size_t(m_written.load(std::memory_order_relaxed) % m_capacity);
    const size_t first = std::min(n, m_capacity - at);
    std::memcpy(m_ring.get() + at, data, first);
    std::memcpy(m_ring.get(), data + first, n - first);
}

void AnonymousPipe::copyOut(uint8_t* out, size_t n)
{
    const size_t at = size_t(m_taken.load(std::memory_order_relaxed) % m_capacity);
    const size_t first = std::min(n, m_capacity - at);
    std::memcpy(out, m_ring.get() + at, first);
    std::memcpy(out + first, m_ring.get(), n - first);
}

int64_t AnonymousPipe::read(void* buffer, size_t minimum, size_t maximum)
{
    if (!readerOpen())
        return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    minimum = std::min(minimum, maximum);
    size_t done = 0;
    for (;;) {
        // Read the close flag before the fill: data written before the close is then seen.
        const bool writerGone = m_writerClosed.load();
        const size_t n = std::min(filled(), maximum - done);
        if (n > 0) {
            copyOut(out + done, n);
            m_taken.fetch_add(n);
            done += n;
        }
        if (done >= minimum || (writerGone && n == 0))
            break;
        if (!writerGone)
            waitForData(std::min(minimum - done, m_capacity));
    }
    return int64_t(done);
}

void AnonymousPipe::waitForData(size_t wanted)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_readerWants.store(wanted);
    m_readerWaits.store(true);
    if (m_writerNaps.load()) {
        // Run dry while the writer naps: wake it now, and it naps shorter from here on.
        m_writerKicked = true;
        m_writerWake.notify_one();
    }
    m_readerWake.wait(lock, [&] { return filled() >= wanted || m_writerClosed.load(); });
    m_readerWaits.store(false);
}

bool AnonymousPipe::write(const void* data, size_t size)
{
    if (!m_open)
        return false;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (m_readerClosed.load())
            return false;
        const size_t space = m_capacity - filled();
        if (space == 0) {
            waitForSpace();
            continue;
        }
        const size_t n = std::min(space, size);
        copyIn(in, n);
        m_written.fetch_add(n);
        in += n;
        size -= n;
        // Published before the flag is read: a reader that starts waiting after this sees the
        // data, one that waits already is woken once it has what it asked for.
        if (m_readerWaits.load() && filled() >= m_readerWants.load()) {
            { std::lock_guard<std::mutex> sync(m_mutex); }
            m_readerWake.notify_one();
        }
    }
    return true;
}

void AnonymousPipe::waitForSpace()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_writerNaps.store(true);
    if (filled() < m_capacity || m_readerClosed.load()) {
        m_writerNaps.store(false);
        return;
    }
    const uint64_t takenBefore = m_taken.load();
    const auto start = std::chrono::steady_clock::now();
    m_writerWake.wait_for(lock, m_nap, [&] { return m_writerKicked || m_readerClosed.load(); });
    m_writerKicked = false;
    m_writerNaps.store(false);
    lock.unlock();

    // Next nap: the time the reader took for half the ring at the pace it just showed (a
    // reader that ran dry took the whole ring, so the nap halves).
    const auto slept = std::chrono::steady_clock::now() - start;
    const uint64_t drained = m_taken.load() - takenBefore;
    if (drained == 0) {
        m_nap = std::min(m_nap * 2, kLongestNap);
        return;
    }
    const double half = double(m_capacity) / 2;
    const auto next = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(slept) * (half / double(drained)));
    m_nap = std::clamp(next, kShortestNap, kLongestNap);
}

void AnonymousPipe::closeReader()
{
    {
        std::lock_guard<std::mutex> sync(m_mutex);
        m_readerClosed.store(true);
    }
    m_writerWake.notify_all();
}

void AnonymousPipe::closeWriter()
{
    {
        std::lock_guard<std::mutex> sync(m_mutex);
        m_writerClosed.store(true);
    }
    m_readerWake.notify_all();
}

std::thread startPipeWriterThread(std::function<void()> body)
{
    return std::thread([body = std::move(body)] {
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
        body();
    });
}

} // namespace platform

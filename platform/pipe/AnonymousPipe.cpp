#include "platform/pipe/AnonymousPipe.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

void closeDescriptor(int& fd)
{
    if (fd >= 0) {
        ::close(fd); // a close interrupted by a signal has still released the descriptor
        fd = -1;
    }
}

// Takes away the broken-pipe signal that a failed write left pending on this thread, so it is
// not delivered later should the thread unblock it.
void discardPendingBrokenPipe()
{
    sigset_t pending;
    if (sigpending(&pending) != 0 || !sigismember(&pending, SIGPIPE))
        return;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGPIPE);
    const timespec now{0, 0};
    while (sigtimedwait(&only, nullptr, &now) < 0 && errno == EINTR) {
    }
}

} // namespace

AnonymousPipe::~AnonymousPipe()
{
    closeReader();
    closeWriter();
}

int AnonymousPipe::open(size_t bufferBytes)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    m_reader = fds[0];
    m_writer = fds[1];
    // Larger buffers than the default are refused above the system's limit; the default then
    // stays and only the read-ahead distance is shorter.
    const size_t current = size_t(::fcntl(m_writer, F_GETPIPE_SZ));
    if (bufferBytes > current && bufferBytes <= size_t(INT32_MAX))
        ::fcntl(m_writer, F_SETPIPE_SZ, int(bufferBytes));
    return 0;
}

int64_t AnonymousPipe::read(void* buffer, size_t minimum, size_t maximum)
{
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < minimum) {
        const ssize_t n = ::read(m_reader, out + done, maximum - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            if (done == 0)
                return -1;
            break;
        }
    }
    return int64_t(done);
}

bool AnonymousPipe::write(const void* data, size_t size)
{
    const char* in = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_writer, in, size);
        if (n >= 0) {
            in += n;
            size -= size_t(n);
        } else if (errno != EINTR) {
            if (errno == EPIPE)
                discardPendingBrokenPipe();
            return false;
        }
    }
    return true;
}

void AnonymousPipe::closeReader() { closeDescriptor(m_reader); }

void AnonymousPipe::closeWriter() { closeDescriptor(m_writer); }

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

/*
 * Points descriptor 2 at an unlinked temporary file, then puts the original back and reads the
 * file. The constructor ends up holding both descriptors or neither, so finish() needs to test
 * only m_file, and the destructor's call does nothing after an explicit one.
 */
#include "platform/StandardErrorCapture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

int unlinkedTemporaryFile()
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/lorv-stderr-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.c_str());
    return fd;
}

} // namespace

StandardErrorCapture::StandardErrorCapture()
{
    // Text still buffered in stderr predates the capture, so it goes out to the original
    // descriptor first.
    std::fflush(stderr);
    m_file = unlinkedTemporaryFile();
    if (m_file < 0)
        return;
    m_saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (m_saved < 0 || ::dup2(m_file, 2) < 0) {
        if (m_saved >= 0)
            ::close(m_saved);
        ::close(m_file);
        m_saved = m_file = -1;
    }
}

StandardErrorCapture::~StandardErrorCapture() { finish(); }

std::string StandardErrorCapture::finish()
{
    if (m_file < 0)
        return {};
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // Descriptor 2 shared m_file's offset and left it past the text, so pread names its own
    // position, starting at 0. Reading stops once 65536 bytes are held.
    for (off_t at = 0; text.size() < 65536 && (got = ::pread(m_file, buffer, sizeof buffer, at)) > 0; at += got)
        text.append(buffer, size_t(got));
    ::close(m_file);
    m_saved = m_file = -1;
    return text;
}

} // namespace platform

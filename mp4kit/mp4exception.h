#pragma once
// The only two exception classes the MP4 library throws. They are always thrown as pointers to
// heap objects; whoever catches one reads msg() and deletes the object.

#include <string>

namespace mp4kit::impl {

class Exception {
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    virtual ~Exception() = default;
    virtual std::string msg() const { return m_message; }

protected:
    std::string m_message;
};

// An error that carries the C runtime's error number (or ERANGE / EACCES for the library's own
// bound and read-only errors).
class PlatformException : public Exception {
public:
    PlatformException(std::string message, int errnum) : Exception(std::move(message)), m_errno(errnum) {}
    std::string msg() const override { return m_message + ": errno: " + std::to_string(m_errno); }
    int getErrno() const { return m_errno; }

private:
    int m_errno;
};

} // namespace mp4kit::impl

// Internal consistency check: the message names the expression exactly as written.
#define MP4KIT_ASSERT(expr)                                                                        \
    do {                                                                                           \
        if (!(expr))                                                                               \
            throw new ::mp4kit::impl::Exception("assert failure: (" #expr ")");                    \
    } while (0)

#pragma once
// The library's own log: one process-wide instance with a verbosity; a message of level L is
// printed on standard output when L is not above the verbosity.

#include <cstdarg>
#include <cstdint>

namespace mp4kit::impl {

enum MP4LogLevel : int32_t {
    MP4_LOG_NONE = 0,
    MP4_LOG_ERROR = 1,
    MP4_LOG_WARNING = 2,
    MP4_LOG_INFO = 3,
    MP4_LOG_VERBOSE1 = 4,
    MP4_LOG_VERBOSE2 = 5, // hexadecimal dumps
    MP4_LOG_VERBOSE3 = 6,
    MP4_LOG_VERBOSE4 = 7,
};

#define MP4KIT_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

class Log {
public:
    constexpr Log() = default;
    virtual ~Log() = default;

    int32_t verbosity() const { return verbosity_; }
    void setVerbosity(int32_t verbosity) { verbosity_ = verbosity; }

    void vprintf(int32_t level, const char* format, va_list ap);
    void printf(int32_t level, const char* format, ...) MP4KIT_PRINTF_LIKE(3, 4);
    void errorf(const char* format, ...) MP4KIT_PRINTF_LIKE(2, 3);
    void warningf(const char* format, ...) MP4KIT_PRINTF_LIKE(2, 3);
    void verbose1f(const char* format, ...) MP4KIT_PRINTF_LIKE(2, 3);
    void verbose3f(const char* format, ...) MP4KIT_PRINTF_LIKE(2, 3);

    // One indented line of an atom or property dump.
    void dump(uint8_t indent, const char* format, ...) MP4KIT_PRINTF_LIKE(3, 4);

    // Sixteen bytes a line: offset, hexadecimal bytes and their printable characters.
    void hexDump(uint8_t indent, const uint8_t* pBytes, uint32_t numBytes, const char* fileName,
                 const char* propertyName);

private:
    int32_t verbosity_ = MP4_LOG_WARNING;
};

extern constinit Log log;

} // namespace mp4kit::impl

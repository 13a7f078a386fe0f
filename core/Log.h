// The process-wide message writer. Messages are wide printf-style texts (see StringUtils.h for
// the format rules), sent unchanged to the debugger output and, as UTF-8, to every registered
// stream in registration order.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

class Log {
public:
    static Log* instance();

    // Registers standard error when descriptor 2 is open.
    void enable_stderr();
    // Opens (truncating) and registers a log file; throws what win32::wfsopen throws.
    void enable_file(const wchar_t* path);
    // Registers an already open stream (release action: none); used by tests and tools.
    void enable_stream(const std::shared_ptr<FILE>& fp);

    void printf(const wchar_t* fmt, ...);

    ~Log();

private:
    Log() = default;
    std::vector<std::shared_ptr<FILE>> m_streams;
    std::mutex m_mutex; // stages on the read-ahead thread may write messages too
};

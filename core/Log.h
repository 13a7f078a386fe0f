// The process-wide message writer. Messages are wide printf-style texts (see StringUtils.h for
// the format rules), sent unchanged to the debugger output and, as UTF-8, to every registered
// stream in registration order.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Log {
public:
    static Log* instance();

    // Registers standard error when descriptor 2 is open.
    void enable_stderr();
    // Opens (truncating) and registers a log file; throws what win32::wfsopen throws.
    void enable_file(const wchar_t* path);
    // Keeps the messages meant for a log file in memory until open_held_file, so that the file
    // is not truncated before the run has made sure that it is none of its inputs and outputs.
    void hold_file(const wchar_t* path);
    // Opens (truncating) the held file, writes the kept messages and registers it; a file that
    // cannot be opened is dropped without a message. Nothing happens when no file is held.
    void open_held_file();
    // Forgets the held file and the messages kept for it.
    void drop_held_file();
    // The held file's name; empty when none is held.
    std::wstring held_file() const;
    // Registers an already open stream (release action: none); used by tests and tools.
    void enable_stream(const std::shared_ptr<FILE>& fp);

    void printf(const wchar_t* fmt, ...);

    ~Log();

private:
    Log() = default;
    std::vector<std::shared_ptr<FILE>> m_streams;
    std::wstring m_heldPath;
    std::string m_heldText;
    mutable std::mutex m_mutex; // stages on the read-ahead thread may write messages too
};

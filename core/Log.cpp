#include "core/Log.h"

#include "core/StringUtils.h"
#include "core/Win32.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"

#include <cstdarg>

Log* Log::instance()
{
    // Never destroyed: objects that die at process exit (cached sources, sinks that finish in
    // their destructors) may still write messages. The streams are unbuffered, so nothing is
    // lost, and the C runtime closes the log file at exit.
    static Log* log = new Log;
    return log;
}

Log::~Log()
{
    // Streams are released in registration order: standard error stays open, files are closed.
    for (auto& stream : m_streams)
        stream.reset();
}

void Log::enable_stderr()
{
    if (!platform::isDescriptorOpen(2))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams.emplace_back(stderr, [](FILE*) {});
}

void Log::enable_file(const wchar_t* path)
{
    FILE* fp = win32::wfsopen(path, L"w");
    std::setvbuf(fp, nullptr, _IONBF, 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams.emplace_back(fp, [](FILE* f) { std::fclose(f); });
}

void Log::hold_file(const wchar_t* path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldPath = path ? path : L"";
    m_heldText.clear();
}

void Log::open_held_file()
{
    std::wstring path;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        path.swap(m_heldPath);
        text.swap(m_heldText);
    }
    if (path.empty())
        return;
    try {
        FILE* fp = win32::wfsopen(path.c_str(), L"w");
        std::setvbuf(fp, nullptr, _IONBF, 0);
        std::fwrite(text.data(), 1, text.size(), fp);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streams.emplace_back(fp, [](FILE* f) { std::fclose(f); });
    } catch (...) {
        // The run goes on without a log file.
    }
}

void Log::drop_held_file()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldPath.clear();
    m_heldText.clear();
}

std::wstring Log::held_file() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldPath;
}

void Log::enable_stream(const std::shared_ptr<FILE>& fp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams.push_back(fp);
}

void Log::printf(const wchar_t* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::wstring text;
    bool ok = util::vwformat(text, fmt, args);
    va_end(args);
    // A format that cannot be applied is written as it stands rather than lost.
    if (!ok)
        text = fmt ? fmt : L"";

    std::lock_guard<std::mutex> lock(m_mutex);
    platform::debugOutput(text);
    if (m_streams.empty() && m_heldPath.empty())
        return;
    std::string bytes = util::wideToUtf8(text);
    if (!m_heldPath.empty())
        m_heldText += bytes;
    for (auto& stream : m_streams) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
        std::fflush(stream.get());
    }
}

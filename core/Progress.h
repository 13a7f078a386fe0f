#pragma once
// The progress display of one pass over the audio: a line on standard error rewritten in
// place (it starts with a carriage return), a copy in the terminal title, and a summary
// through the Log when the pass ends.

#include <cstdint>
#include <functional>
#include <string>

// What the display talks to; tests supply their own.
struct ProgressEnvironment {
    std::function<uint64_t()> ticks;                        // monotonic milliseconds
    std::function<void(const std::wstring&)> writeError;    // standard error
    std::function<void(const std::wstring&)> setTitle;      // terminal title
    std::function<void(const std::wstring&)> log;           // the summary line
    bool consoleVisible;   // standard error is a terminal
    bool errorOutputOpen;  // standard error is an open descriptor

    static ProgressEnvironment system();
};

// "%d:%02d:%02d.%03d" with hours, else "%d:%02d.%03d". Negative, non-finite and absurdly
// large times are clamped, so any value can be shown.
std::wstring formatTimeText(double seconds);

class Progress {
public:
    static constexpr uint64_t kUnknownTotal = ~uint64_t(0);

    Progress(bool verbose, uint64_t total, uint32_t rate,
             ProgressEnvironment environment = ProgressEnvironment::system());

    // Rebuilds the line; writes it when more than the interval has passed since the last time.
    void update(uint64_t framesDone);
    // Writes the line now, ends it, and logs the summary.
    void finish(uint64_t framesDone);
    // Writes the current line now, and copies it into the title at most every 4 intervals.
    void flush();

    uint64_t now() const { return m_env.ticks(); }

    // Open to a pass that writes its own status line (it sets the line and the last flush
    // time, then calls flush()).
    uint32_t m_interval = 100;
    uint64_t m_last_title_time;
    uint64_t m_last_flush_time;
    std::wstring m_line;

private:
    ProgressEnvironment m_env;
    bool m_verbose;
    uint64_t m_total;
    uint32_t m_rate;
    std::wstring m_total_text;
    uint64_t m_start_time;
};

/*
 * Formats times and drives the progress line of one pass. The constructor takes the start time;
 * update rebuilds m_line from the frame count and the clock and calls flush once the interval has
 * passed; finish flushes a last time and logs the totals. Clock, terminal and log are reached only
 * through the ProgressEnvironment callbacks.
 */
#include "core/Progress.h"

#include <chrono>
#include <cmath>

#include "core/ConsoleText.h"
#include "core/Log.h"
#include "core/StringUtils.h"
#include "platform/Files.h"
#include "platform/console/Console.h"

namespace {
// Longer than any real pass (about 115 days); keeps the integer parts representable.
constexpr double kMaxShownSeconds = 1e7;
}

ProgressEnvironment ProgressEnvironment::system()
{
    ProgressEnvironment env;
    env.ticks = [] {
        using namespace std::chrono;
        return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
    env.writeError = [](const std::wstring& text) { writeStderrText(text); };
    env.setTitle = [](const std::wstring& title) { sys::setTerminalTitle(util::wideToUtf8(title)); };
    env.log = [](const std::wstring& text) { Log::instance()->printf(L"%s", text.c_str()); };
    env.consoleVisible = sys::stderrIsTerminal();
    env.errorOutputOpen = platform::isDescriptorOpen(2);
    return env;
}

std::wstring formatTimeText(double seconds)
{
    if (!(seconds > 0.0))   // also NaN
        seconds = 0.0;
    if (seconds > kMaxShownSeconds)
        seconds = kMaxShownSeconds;
    // Each unit is taken off before the next is computed: 3725.5 gives 1 hour, then 125.5 left
    // gives 2 minutes, then 5.5 gives "1:02:05.500". Milliseconds are cut, not rounded.
    const int hours = int(seconds * (1.0 / 3600));
    double rest = seconds - hours * 3600.0;
    const int minutes = int(rest * (1.0 / 60));
    rest -= minutes * 60.0;
    const int secs = int(rest);
    const int millis = int((rest - std::trunc(rest)) * 1000);
    if (hours)
        return util::wformat(L"%d:%02d:%02d.%03d", hours, minutes, secs, millis);
    return util::wformat(L"%d:%02d.%03d", minutes, secs, millis);
}

Progress::Progress(bool verbose, uint64_t total, uint32_t rate, ProgressEnvironment environment)
    : m_env(std::move(environment)), m_verbose(verbose), m_total(total), m_rate(rate)
{
    // Both marks start at the current tick, so the first line waits for more than one interval.
    m_last_title_time = m_last_flush_time = m_env.ticks();
    m_start_time = m_env.ticks();
    if (m_total != kUnknownTotal)
        m_total_text = formatTimeText(m_rate ? double(m_total) / m_rate : 0.0);
}

void Progress::update(uint64_t framesDone)
{
    if (!((m_verbose && m_env.errorOutputOpen) || m_env.consoleVisible))
        return;
    const uint64_t tick = m_env.ticks();
    const double seconds = m_rate ? double(framesDone) / m_rate : 0.0;
    const double elapsed = double(tick - m_start_time) * 0.001;
    const double speed = elapsed > 0.0 ? seconds / elapsed : 0.0;
    if (m_total == kUnknownTotal) {
        m_line = util::wformat(L"\r%s (%.1fx)   ", formatTimeText(seconds).c_str(), speed);
    } else {
        // A total of zero counts as complete instead of dividing by zero. The estimate below is
        // elapsed * total / done - elapsed: 100 of 400 frames after 10 s gives 40 - 10 = 30 s
        // left.
        const double percent = m_total ? double(framesDone) * 100.0 / double(m_total) : 100.0;
        // Nothing done yet means no estimate; formatTimeText shows the clamped value.
        const double eta = framesDone ? std::fma(elapsed, double(m_total) / double(framesDone), -elapsed) : 0.0;
        m_line = util::wformat(L"\r[%.1f%%] %s/%s (%.1fx), ETA %s  ", percent, formatTimeText(seconds).c_str(),
                               m_total_text.c_str(), speed, formatTimeText(eta).c_str());
    }
    if (tick - m_last_flush_time > m_interval) {
        // Set before flush, which compares this time with that of the last title.
        m_last_flush_time = tick;
        flush();
    }
}

void Progress::flush()
{
    if (!m_verbose)
        return;
    m_env.writeError(m_line);
    // With the interval at 100 ms, the title changes only when more than 400 ms lie between its
    // last change and this flush.
    if (m_env.consoleVisible && m_last_flush_time > m_last_title_time + 4 * uint64_t(m_interval)) {
        std::wstring title = L"lorv ";
        for (wchar_t c : m_line)
            if (c != L'\r')
                title += c;
        m_env.setTitle(title);
        m_last_title_time = m_last_flush_time;
    }
}

void Progress::finish(uint64_t framesDone)
{
    // Shows the line as it was last built; framesDone goes only into the summary, which is logged
    // even when the display is not verbose.
    flush();
    if (m_verbose)
        m_env.writeError(L"\n");
    const double elapsed = double(m_env.ticks() - m_start_time) * 0.001;
    m_env.log(util::wformat(L"%lld/%lld samples processed in %s\n", (long long)framesDone, (long long)m_total,
                            formatTimeText(elapsed).c_str()));
}

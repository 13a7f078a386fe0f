/*
 * Writes terminal title escapes straight to descriptor 2, without going through stdio. A shared
 * flag ties the title calls together: setting does nothing until a save has been made, and
 * restoring clears the flag, so a second restore does not pop the terminal's stack again. Title
 * text is filtered before it is wrapped in its escape sequence.
 */
#include "platform/console/Console.h"

#include "platform/StopRequest.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace sys {
namespace {

std::atomic<bool> g_titleSaved{false};

void writeAll(int fd, const char* data, size_t size)
{
    // write() may accept only part of the text, so the loop goes on from where it stopped.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR && !platform::stopRequested())
                continue;
            return;  // a title that cannot be written is not worth an error
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeStderr(std::string_view text)
{
    writeAll(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool terminalTitleSupported()
{
    if (!stderrIsTerminal())
        return false;
    const char* term = std::getenv("TERM");
    return !(term && std::strcmp(term, "dumb") == 0);
}

std::string terminalTitleSequence(std::string_view title)
{
    std::string out = "\x1b]0;";
    for (size_t i = 0; i < title.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(title[i]);
        // A BEL (07) in the title would end the sequence early. Bytes from 0x80 up pass this test,
        // since they belong to multi-byte characters.
        if (c < 0x20 || c == 0x7f)
            continue;
        // U+0080..U+009F are encoded as C2 80..C2 9F.
        if (c == 0xc2 && i + 1 < title.size()) {
            unsigned char d = static_cast<unsigned char>(title[i + 1]);
            if (d >= 0x80 && d <= 0x9f) {
                // Steps over the second byte as well, so C2 9C vanishes whole, while C2 A9 is
                // kept.
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    out += '\x07';
    return out;
}

void saveTerminalTitle()
{
    if (!terminalTitleSupported())
        return;
    writeStderr("\x1b[22;0t");
    g_titleSaved.store(true);
}

void setTerminalTitle(std::string_view utf8Title)
{
    if (!g_titleSaved.load() || !terminalTitleSupported())
        return;
    writeStderr(terminalTitleSequence(utf8Title));
}

void restoreTerminalTitle()
{
    // Reads and clears the flag in one step, so of two concurrent calls only one sends the pop.
    if (!g_titleSaved.exchange(false))
        return;
    if (terminalTitleSupported())
        writeStderr("\x1b[23;0t");
}

}  // namespace sys

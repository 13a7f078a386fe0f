/*
 * Sends its text through one helper that converts it to UTF-8 and writes the bytes.
 */
#include "core/ConsoleText.h"

#include <cstdio>

#include "core/StringUtils.h"
#include "platform/DebugOutput.h"

namespace {
void writeText(std::FILE* stream, const std::wstring& text)
{
    std::string bytes = util::wideToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    // Flushing each message keeps the two streams in call order on a shared terminal.
    std::fflush(stream);
}
}  // namespace

void writeStderrText(const std::wstring& text)
{
    writeText(stderr, text);
}

void writeStdoutText(const std::wstring& text)
{
    writeText(stdout, text);
}

void printError(const wchar_t* text)
{
    writeStderrText(text);
    platform::debugOutput(text);
}

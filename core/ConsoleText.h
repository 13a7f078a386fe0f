#pragma once
// Wide text to the standard streams, always as UTF-8 bytes (the streams are never put in
// wide orientation).

#include <string>

void writeStderrText(const std::wstring& text);
void writeStdoutText(const std::wstring& text);

// A message of the option parser: standard error and the debugger output.
void printError(const wchar_t* text);

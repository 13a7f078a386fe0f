// Conversion of text in a numbered code page (the numbers the program's options and charset
// detection use: 932, 1252, 20127, 28592, 65001, ...) to wide characters.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// True when the code page number is one this system can convert.
bool isKnownCodePage(int codePage);

// Appends the wide form of [data, data + size) in codePage to out. Byte sequences that are
// invalid in the code page become U+FFFD. Returns false when the code page is unknown.
bool decodeCodePage(int codePage, const char* data, size_t size, std::wstring& out);

} // namespace platform

// Loading small text files of unknown encoding (cuesheets, chapter, lyrics and tag files).
#pragma once

#include <cstdint>
#include <string>

namespace util {

constexpr int64_t kMaxTextFileSize = 1048576;

// Reads the whole file (at most 1 MiB) and decodes it with codePage, or, when codePage is 0,
// with the encoding that charset detection guesses. The result has no byte-order mark, LF line
// ends only, and ends before the first U+0000.
std::wstring loadTextFile(const std::wstring& path, int32_t codePage);

// The code page of a charset name as the detector reports it ("UTF-8" -> 65001, "WINDOWS-1251"
// -> 1251, "UTF-16" -> 0, ...); false for a name without one.
bool codePageFromCharset(const std::string& name, int32_t& codePage);

} // namespace util

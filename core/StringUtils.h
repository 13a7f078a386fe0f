// Conversions between wide strings, UTF-8 and locale multibyte text, and printf-style formatting.
//
// Format strings follow the program's printf conventions in both forms: "%s" takes a string of
// the format's own width ("%s" wide in wformat, narrow in format), "%hs" a narrow and "%ls"/"%S"
// a wide one; "%c" likewise; "%I64d", "%I64u", "%I64x", "%I32d" and "%Id" name 64-, 32- and
// pointer-sized integers; the usual "%lld", "%zu", ... work too. Narrow strings handed to a wide
// format are UTF-8; wide strings in a narrow format are written as UTF-8. The result never
// depends on the process locale.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <locale>
#include <string>

namespace util {

using WideCodecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

// Strict UTF-8 decoding; ill-formed input (also a sequence cut off at the end) throws
// std::runtime_error "conversion failed".
std::wstring utf8ToWide(const std::string& s);
// UTF-8 encoding; never fails (characters that have no UTF-8 form become U+FFFD).
std::string wideToUtf8(const std::wstring& s);
// Lenient UTF-8 decoding for texts that must not fail (error reports): bad bytes become U+FFFD.
std::wstring utf8ToWideLenient(const std::string& s);

// Conversion through a character-conversion facet (for example the multibyte facet of a
// locale), in chunks of 256 units; a chunk that reports an error throws "conversion failed".
std::wstring bytesToWide(const char* data, int32_t count, const WideCodecvt& facet);
std::string wideToBytes(const wchar_t* data, int32_t count, const WideCodecvt& facet);
std::string wideToBytes(const std::wstring& s, const WideCodecvt& facet);

std::string format(const char* fmt, ...);
std::wstring wformat(const wchar_t* fmt, ...);
std::string vformat(const char* fmt, va_list args);
// Formats into result; false when the format cannot be applied (result unspecified).
bool vwformat(std::wstring& result, const wchar_t* fmt, va_list args);

// Writes text to a byte stream as UTF-8 (the program never uses wide stdio); false on a write
// error.
bool writeText(FILE* fp, const std::wstring& text);

// ASCII-only case mapping (never locale dependent, so UTF-8 bytes stay intact).
char asciiToLower(char c);
char asciiToUpper(char c);
std::string asciiLower(std::string s);
std::string asciiUpper(std::string s);

} // namespace util

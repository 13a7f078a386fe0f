// UTF-8 <-> wide (UTF-32) codec used by every text conversion of the program.
// Three decoding policies: strict (fail on ill-formed input), replacing (U+FFFD for each bad
// byte, for error texts that must never fail) and byte-escaping (each byte that is not part of
// well-formed UTF-8 becomes U+DC80 + byte, so arbitrary file names survive a round trip).
#pragma once

#include <cstddef>
#include <string>

namespace platform::utf8 {

enum class Invalid { Fail, Replace, EscapeBytes };

// Appends the decoded characters of [data, data + size) to out. Returns false (out unspecified)
// only with Invalid::Fail when the input is ill-formed: a stray continuation byte, a lead byte
// without its continuation bytes (also at the end of the input), an overlong form, a surrogate,
// a value above U+10FFFF or a byte F8-FF.
bool decode(const char* data, size_t size, std::wstring& out, Invalid policy);

// Appends the UTF-8 form of [data, data + size) to out. Never fails: surrogates and values above
// U+10FFFF become U+FFFD, except that with unescapeBytes U+DC80-U+DCFF become the raw byte again.
void encode(const wchar_t* data, size_t size, std::string& out, bool unescapeBytes = false);

} // namespace platform::utf8

/*
 * Turns wide strings into UTF-8 and holds a chapter's title with a time in seconds.
 */
#pragma once
// Temporary stand-ins until the core helpers are merged.
#include <string>
namespace util {
inline std::string wideToUtf8(const std::wstring& w)
{
    std::string out;
    for (wchar_t wc : w) {
        uint32_t c = static_cast<uint32_t>(wc);
        // The size of the code point picks one to four bytes: U+00E9 is below 0x800 and becomes
        // 0xC3 0xA9.
        if (c < 0x80) out += char(c);
        else if (c < 0x800) { out += char(0xc0 | (c >> 6)); out += char(0x80 | (c & 0x3f)); }
        else if (c < 0x10000) { out += char(0xe0 | (c >> 12)); out += char(0x80 | ((c >> 6) & 0x3f)); out += char(0x80 | (c & 0x3f)); }
        else { out += char(0xf0 | (c >> 18)); out += char(0x80 | ((c >> 12) & 0x3f)); out += char(0x80 | ((c >> 6) & 0x3f)); out += char(0x80 | (c & 0x3f)); }
    }
    return out;
}
}
struct Chapter {
    std::wstring title;
    double seconds;
};

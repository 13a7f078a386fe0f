#pragma once
// ASCII case-insensitive comparison for names and codes (locale independent).

namespace mp4kit::impl {

inline char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// <0, 0 or >0 as a is below, equal to or above b ignoring ASCII case.
inline int compareIgnoreCase(const char* a, const char* b)
{
    for (;; a++, b++) {
        unsigned char ca = (unsigned char)asciiUpper(*a), cb = (unsigned char)asciiUpper(*b);
        if (ca != cb || ca == 0)
            return int(ca) - int(cb);
    }
}

} // namespace mp4kit::impl

#pragma once
// The process's arguments as wide strings for Options::parse. Bytes that are not UTF-8 are
// kept (as U+DC80 + byte) so that every file name given still opens. The storage lives as
// long as this object, and the text fields of Options point into it.

#include <string>
#include <vector>

class WideArguments {
public:
    WideArguments(int argc, char** argv);
    WideArguments(const WideArguments&) = delete;
    WideArguments& operator=(const WideArguments&) = delete;

    int argc() const { return int(m_words.size()); }
    // A null-terminated vector; Options::parse reorders it in place.
    wchar_t** argv() { return m_pointers.data(); }

private:
    std::vector<std::wstring> m_words;
    std::vector<wchar_t*> m_pointers;
};

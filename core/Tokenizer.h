#pragma once
// Splits a private copy of a wide string at a set of delimiter characters. Adjacent delimiters
// give empty tokens, and so does a trailing one; an empty text is one empty token.

#include <cwchar>
#include <string>
#include <vector>

struct Tokenizer {
    std::vector<wchar_t> buffer;    // the text and a terminating 0; tokens point into it
    const wchar_t* delimiters;
    wchar_t* next_token;            // the rest still to be split, null when exhausted

    Tokenizer(const std::wstring& text, const wchar_t* delims)
        : buffer(text.begin(), text.end()), delimiters(delims)
    {
        buffer.push_back(0);
        next_token = buffer.data();
    }
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // The next token, or null when the text is exhausted.
    wchar_t* next()
    {
        wchar_t* token = next_token;
        if (!token)
            return nullptr;
        wchar_t* delim = std::wcspbrk(token, delimiters);
        if (delim) {
            *delim = 0;
            next_token = delim + 1;
        } else {
            next_token = nullptr;
        }
        return token;
    }
};

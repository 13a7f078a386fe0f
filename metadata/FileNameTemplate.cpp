/*
 * Builds a relative output path from a name template and a track's tags. formatFileName turns the
 * template's backslashes into slashes, expands it, then cuts each level to length. expandTemplate
 * calls itself for the text after '&' or '|', and all depths advance the same cursor, so the outer
 * call resumes where the nested one stopped. Tag values lose their slashes in lookupTemplateValue,
 * so only the template's own slashes separate levels.
 */
#include "metadata/FileNameTemplate.h"

#include "core/StringUtils.h"
#include "core/TagVocabulary.h"
#include "core/Tokenizer.h"

#include <cstdlib>

namespace {

constexpr size_t kMaxLevelUnits = 250; // UTF-16 code units
constexpr size_t kMaxLevelBytes = 240; // UTF-8 bytes: leaves room for "_.m4a" or ".stat.txt"

size_t utf8Length(wchar_t c)
{
    uint32_t u = uint32_t(c);
    return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

// The longest prefix within both limits; never splits a character.
std::wstring cutLevel(const std::wstring& level)
{
    size_t units = 0, bytes = 0, n = 0;
    for (; n < level.size(); ++n) {
        size_t u = uint32_t(level[n]) > 0xFFFF ? 2 : 1;
        size_t b = utf8Length(level[n]);
        // A character that would cross either limit is left out whole. 240 ASCII letters fill the
        // byte limit, as do 80 three-byte characters.
        if (units + u > kMaxLevelUnits || bytes + b > kMaxLevelBytes)
            break;
        units += u;
        bytes += b;
    }
    return level.substr(0, n);
}

bool isNumberKey(const std::string& name)
{
    return name == "track number" || name == "DISC NUMBER";
}

} // namespace

std::wstring lookupTemplateValue(const std::wstring& key, const TagMap& tags)
{
    std::string name = normalizeTagName(util::wideToUtf8(key).c_str());
    auto it = tags.find(name);
    if (it == tags.end())
        return L"";
    if (isNumberKey(name)) {
        // "3/12" is cut to "3" and comes out as "03". Text without a leading number gives "00", so
        // a number tag that exists never counts as empty in a template.
        std::string number = it->second.substr(0, it->second.find('/'));
        size_t digits = number.find_first_not_of(" \t");
        unsigned long n = 0;
        // strtoul would wrap a negative number around; it is no number here.
        if (digits != std::string::npos && number[digits] != '-')
            n = std::strtoul(number.c_str() + digits, nullptr, 10);
        return util::wformat(L"%02u", unsigned(n));
    }
    std::wstring value = util::utf8ToWide(it->second);
    // A value "a/b" becomes "a_b" and stays within one level. NUL is replaced too, since
    // formatFileName reads the levels as null-terminated strings.
    for (wchar_t& c : value) {
        switch (c) {
        case L':': case L'/': case L'\\': case L'?': case L'|':
        case L'<': case L'>': case L'*': case L'"': case L'\0':
            c = L'_';
            break;
        default:
            break;
        }
    }
    return value;
}

std::wstring expandTemplate(const std::wstring& text, size_t& cursor, const TagMap& tags,
                            wchar_t terminator)
{
    std::wstring result;
    while (cursor < text.size()) {
        wchar_t c = text[cursor++];
        // The terminator is already consumed here, so the caller goes on just past it. With
        // terminator 0 a stray '}' is copied as plain text.
        if (terminator && c == terminator)
            break;
        if (c != L'$' || cursor >= text.size() || text[cursor] != L'{') {
            result.push_back(c);
            continue;
        }
        ++cursor;
        size_t keyEnd = text.find_first_of(L"&|}", cursor);
        // An unclosed "${key" takes the rest of the text as its key; the value is inserted and the
        // expansion ends.
        if (keyEnd == std::wstring::npos)
            keyEnd = text.size();
        std::wstring key = text.substr(cursor, keyEnd - cursor);
        cursor = keyEnd;
        std::wstring value = lookupTemplateValue(key, tags);
        if (cursor >= text.size()) {
            result += value;
            break;
        }
        wchar_t kind = text[cursor++];
        if (kind == L'}') {
            result += value;
            continue;
        }
        // The nested text is expanded even when unused, to move the cursor past it.
        std::wstring nested = expandTemplate(text, cursor, tags, L'}');
        // With no artist tag, "${artist|Unknown}" gives "Unknown" and "${artist& - }" gives
        // nothing.
        if (kind == L'&')
            result += value.empty() ? L"" : nested;
        else
            result += value.empty() ? nested : value;
    }
    return result;
}

std::wstring formatFileName(const std::wstring& format, const TagMap& tags)
{
    std::wstring text = format;
    for (wchar_t& c : text)
        if (c == L'\\')
            c = L'/';
    size_t cursor = 0;
    std::wstring expanded = expandTemplate(text, cursor, tags, 0);

    std::wstring result;
    Tokenizer levels(expanded, L"/");
    bool first = true;
    for (const wchar_t* level = levels.next(); level; level = levels.next()) {
        if (!first)
            result.push_back(L'/');
        first = false;
        result += cutLevel(level);
    }
    return result;
}

/*
 * Converts text between UTF-8, wide strings and the encoding of a codecvt facet, and runs one
 * printf engine for both character widths. The UTF-8 functions hand the work to platform::utf8 and
 * differ in how they treat bad bytes; the facet functions loop over a 256-unit stack buffer and
 * carry the conversion state from pass to pass. The four format functions end in formatImpl, which
 * parses a conversion, fetches its argument and appends the text through the appendConverted
 * overload for the output's width. Nothing is kept between calls.
 */
#include "core/StringUtils.h"

#include "platform/Utf8.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <vector>

namespace util {

std::wstring utf8ToWide(const std::string& s)
{
    std::wstring out;
    if (!platform::utf8::decode(s.data(), s.size(), out, platform::utf8::Invalid::Fail))
        throw std::runtime_error("conversion failed");
    return out;
}

std::string wideToUtf8(const std::wstring& s)
{
    std::string out;
    platform::utf8::encode(s.data(), s.size(), out);
    return out;
}

std::wstring utf8ToWideLenient(const std::string& s)
{
    std::wstring out;
    platform::utf8::decode(s.data(), s.size(), out, platform::utf8::Invalid::Replace);
    return out;
}

std::wstring bytesToWide(const char* data, int32_t count, const WideCodecvt& facet)
{
    std::wstring result;
    // A null pointer or a count of zero or less gives an empty string, and the facet is not
    // called.
    if (!data || count <= 0)
        return result;
    // The state starts zeroed and must outlive the single pass, because a shift sequence or a
    // character split between two passes continues from it.
    std::mbstate_t state{};
    const char* from = data;
    const char* end = data + count;
    wchar_t buffer[256];
    while (from < end) {
        const char* next = from;
        wchar_t* to = buffer;
        // A full output buffer also reports partial, so partial alone is no error: 600 single-byte
        // characters take passes of 256, 256 and 88. Only a pass that neither consumes nor
        // produces anything is fatal, since the loop would otherwise never end.
        auto r = facet.in(state, from, end, next, buffer, buffer + 256, to);
        result.append(buffer, to);
        // An error, or input that stops inside a sequence, fails; nothing waits for more input.
        if (r == WideCodecvt::error || (r == WideCodecvt::partial && next == from && to == buffer))
            throw std::runtime_error("conversion failed");
        // With noconv the facet has converted nothing, so the rest is widened here byte by byte.
        // The cast through unsigned char keeps byte 0xE9 at 0x00E9; a signed char would be
        // sign-extended to a different character.
        if (r == WideCodecvt::noconv) {
            for (; from < end; ++from)
                result.push_back(wchar_t(static_cast<unsigned char>(*from)));
            break;
        }
        from = next;
    }
    // Bytes of an unfinished sequence may sit in the state: the input ended inside a character.
    if (!std::mbsinit(&state))
        throw std::runtime_error("conversion failed");
    return result;
}

std::string wideToBytes(const wchar_t* data, int32_t count, const WideCodecvt& facet)
{
    std::string result;
    if (!data || count <= 0)
        return result;
    // As in bytesToWide, one state serves the whole input, so the buffer limit can fall anywhere
    // in the text.
    std::mbstate_t state{};
    const wchar_t* from = data;
    const wchar_t* end = data + count;
    char buffer[256];
    while (from < end) {
        const wchar_t* next = from;
        char* to = buffer;
        auto r = facet.out(state, from, end, next, buffer, buffer + 256, to);
        result.append(buffer, to);
        // Partial with progress means the 256-byte buffer filled up; the next pass resumes at
        // next. Partial without progress would repeat forever, so it throws.
        if (r == WideCodecvt::error || (r == WideCodecvt::partial && next == from && to == buffer))
            throw std::runtime_error("conversion failed");
        // Unlike bytesToWide, which widens the bytes itself, this direction treats noconv as a
        // failure.
        if (r == WideCodecvt::noconv)
            throw std::runtime_error("conversion failed");
        from = next;
    }
    // Bytes of an unfinished sequence may sit in the state: the input ended inside a character.
    if (!std::mbsinit(&state))
        throw std::runtime_error("conversion failed");
    return result;
}

std::string wideToBytes(const std::wstring& s, const WideCodecvt& facet)
{
    return wideToBytes(s.data(), int32_t(s.size()), facet);
}

namespace {

// Text of a string or character argument converted to the output's width.
void appendConverted(std::string& out, const wchar_t* s, size_t n)
{
    platform::utf8::encode(s, n, out, true);
}
void appendConverted(std::string& out, const char* s, size_t n) { out.append(s, n); }
void appendConverted(std::wstring& out, const char* s, size_t n)
{
    // The result is not checked: ill-formed bytes in an argument go through the EscapeBytes mode
    // and do not make the whole format call fail.
    platform::utf8::decode(s, n, out, platform::utf8::Invalid::EscapeBytes);
}
void appendConverted(std::wstring& out, const wchar_t* s, size_t n) { out.append(s, n); }

template <typename CharT>
void appendPadded(std::basic_string<CharT>& out, const std::basic_string<CharT>& text, int width,
                  bool left)
{
    // Width counts units of the output after conversion, not characters: a two-byte UTF-8 letter
    // under "%5s" in a narrow format gets three spaces. The comparison comes before the
    // subtraction because the unsigned difference would wrap for text longer than the width; an
    // absent width (-1) gives no padding.
    size_t pad = width > 0 && size_t(width) > text.size() ? size_t(width) - text.size() : 0;
    if (!left)
        out.append(pad, CharT(' '));
    out += text;
    if (left)
        out.append(pad, CharT(' '));
}

// The length modifier as parsed. The "w" modifier has no entry: it only sets wideArg and leaves
// the length at None.
enum class Length { None, hh, h, l, ll, L, j, z, t, I32, I64 };

// One numeric conversion through the C library's narrow formatter (ASCII in the "C" numeric
// locale), appended to out. false when the formatter fails.
template <typename CharT, typename T>
bool appendNumber(std::basic_string<CharT>& out, const std::string& spec, T value)
{
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return false;
    // snprintf returns the full length without the terminator, so 127 characters still fit here,
    // while 128 need the second pass into a heap buffer of 129 bytes. Large precisions or "%f" of
    // a huge value get there.
    if (size_t(n) < sizeof small) {
        appendConverted(out, small, size_t(n));
        return true;
    }
    std::vector<char> big(size_t(n) + 1);
    if (std::snprintf(big.data(), big.size(), spec.c_str(), value) != n)
        return false;
    appendConverted(out, big.data(), size_t(n));
    return true;
}

// The printf engine behind format() and wformat(): the literal text is copied, each conversion
// is read with its own argument type and produced by the C library's narrow formatter (numbers)
// or here (strings and characters), so the result never depends on the locale's codeset.
template <typename CharT>
bool formatImpl(std::basic_string<CharT>& out, const CharT* fmt, va_list args)
{
    // True for wformat. It decides below which string width plain "%s" and "%c" stand for.
    constexpr bool kWide = sizeof(CharT) == sizeof(wchar_t);
    out.clear();
    if (!fmt)
        return false;
    const CharT* p = fmt;
    while (*p) {
        // Literal units are copied unchanged. UTF-8 text in a narrow format survives this, because
        // the byte of '%' never occurs inside a multibyte sequence.
        if (*p != CharT('%')) {
            out.push_back(*p++);
            continue;
        }
        ++p;
        if (*p == CharT('%')) {
            out.push_back(CharT('%'));
            ++p;
            continue;
        }
        // Flags are collected for the C formatter, but left is tracked apart, since strings and
        // characters are padded by appendPadded. That helper pads with spaces only, so a '0' flag
        // has no effect on them.
        std::string flags;
        while (*p == CharT('-') || *p == CharT('+') || *p == CharT(' ') || *p == CharT('#') ||
               *p == CharT('0') || *p == CharT('\''))
            flags.push_back(char(*p++));
        bool left = flags.find('-') != std::string::npos;
        int width = -1;
        if (*p == CharT('*')) {
            // Star arguments are fetched while parsing, which keeps the order the caller passed
            // them in: width, precision, value. A negative width means left-justified, so -8
            // becomes the '-' flag with width 8.
            width = va_arg(args, int);
            if (width < 0) {
                left = true;
                flags.push_back('-');
                width = -width;
            }
            ++p;
        } else if (*p >= CharT('0') && *p <= CharT('9')) {
            width = 0;
            while (*p >= CharT('0') && *p <= CharT('9'))
                width = width * 10 + int(*p++ - CharT('0'));
        }
        // -1 stands for no precision, while a lone "." means 0. A negative star argument stays
        // negative and therefore counts as absent, as C prescribes.
        int precision = -1;
        if (*p == CharT('.')) {
            ++p;
            precision = 0;
            if (*p == CharT('*')) {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= CharT('0') && *p <= CharT('9'))
                    precision = precision * 10 + int(*p++ - CharT('0'));
            }
        }
        Length length = Length::None;
        bool wideArg = false, narrowArg = false; // explicit string/character widths
        if (*p == CharT('h')) {
            ++p;
            if (*p == CharT('h')) {
                ++p;
                length = Length::hh;
            } else {
                length = Length::h;
            }
            // Set for both "h" and "hh", so "%hs" and "%hhs" read a char string in either format
            // width.
            narrowArg = true;
        } else if (*p == CharT('l')) {
            ++p;
            if (*p == CharT('l')) {
                ++p;
                length = Length::ll;
            } else {
                length = Length::l;
                // Only a single "l" selects a wide string or character; "ll" affects numbers
                // alone.
                wideArg = true;
            }
        } else if (*p == CharT('w')) {
            ++p;
            wideArg = true;
        } else if (*p == CharT('L') || *p == CharT('q')) {
            length = *p == CharT('L') ? Length::L : Length::ll;
            ++p;
        } else if (*p == CharT('j')) {
            ++p;
            length = Length::j;
        } else if (*p == CharT('z')) {
            ++p;
            length = Length::z;
        } else if (*p == CharT('t')) {
            ++p;
            length = Length::t;
        } else if (*p == CharT('I')) {
            ++p;
            // p[1] is read only after p[0] has matched, so the check does not run past the
            // terminator. A bare "I" is treated like "z".
            if (p[0] == CharT('6') && p[1] == CharT('4')) {
                p += 2;
                length = Length::I64;
            } else if (p[0] == CharT('3') && p[1] == CharT('2')) {
                p += 2;
                length = Length::I32;
            } else {
                length = Length::z;
            }
        }
        CharT conv = *p;
        // The format ended inside a conversion, as in "%5" or "%l".
        if (!conv)
            return false;
        ++p;

        // The specification is rebuilt with the star values already filled in, so appendNumber has
        // to pass just the value: "%-*d" with width 6 becomes "%-6lld".
        std::string spec = "%" + flags;
        if (width >= 0)
            spec += std::to_string(width);
        if (precision >= 0) {
            spec += '.';
            spec += std::to_string(precision);
        }

        switch (conv) {
        case CharT('d'):
        case CharT('i'):
        case CharT('u'):
        case CharT('o'):
        case CharT('x'):
        case CharT('X'): {
            bool isSigned = conv == CharT('d') || conv == CharT('i');
            // Integers of each length are widened to long long and printed with "ll", so the casts
            // below must first reduce the value to its declared size.
            std::string f = spec + "ll" + char(conv);
            long long sv = 0;
            switch (length) {
            case Length::hh:
                // Small types arrive promoted to int. The cast restores their range: "%hhd" with
                // 300 prints 44 and "%hhu" with -1 prints 255.
                sv = isSigned ? static_cast<signed char>(va_arg(args, int))
                              : static_cast<unsigned char>(va_arg(args, int));
                break;
            case Length::h:
                sv = isSigned ? static_cast<short>(va_arg(args, int))
                              : static_cast<unsigned short>(va_arg(args, int));
                break;
            case Length::l:
            case Length::z:
            case Length::t:
                // size_t and ptrdiff_t arguments are read as long, which relies on the platform
                // giving them long's width.
                sv = isSigned ? va_arg(args, long) : (long long)(va_arg(args, unsigned long));
                break;
            case Length::ll:
            case Length::L:
            case Length::j:
            case Length::I64:
                // Unsigned 64-bit arguments are read as signed too; the cast back to unsigned long
                // long below restores the same bits.
                sv = va_arg(args, long long);
                break;
            case Length::None:
            case Length::I32:
                // Unsigned values are zero-extended, so "%x" with -1 prints eight f's for a 32-bit
                // int, not sixteen.
                sv = isSigned ? va_arg(args, int) : (long long)(va_arg(args, unsigned int));
                break;
            }
            bool ok = isSigned ? appendNumber(out, f, sv)
                               : appendNumber(out, f, static_cast<unsigned long long>(sv));
            if (!ok)
                return false;
            break;
        }
        case CharT('f'):
        case CharT('F'):
        case CharT('e'):
        case CharT('E'):
        case CharT('g'):
        case CharT('G'):
        case CharT('a'):
        case CharT('A'): {
            // Only "L" changes the argument type here. A float is promoted to double by the call,
            // so "%f" and "%lf" read the same type.
            bool ok = length == Length::L
                          ? appendNumber(out, spec + "L" + char(conv), va_arg(args, long double))
                          : appendNumber(out, spec + char(conv), va_arg(args, double));
            if (!ok)
                return false;
            break;
        }
        case CharT('p'):
            if (!appendNumber(out, spec + "p", va_arg(args, void*)))
                return false;
            break;
        case CharT('c'):
        case CharT('C'): {
            // "%c" is a character of the format's width, "%C" of the other width.
            bool wide = wideArg || (!narrowArg && ((conv == CharT('c')) == kWide));
            std::basic_string<CharT> text;
            if (wide) {
                // A wide character travels through the variable arguments as wint_t and a narrow
                // one as int; reading either with another type would be undefined.
                wchar_t c = wchar_t(va_arg(args, wint_t));
                appendConverted(text, &c, 1);
            } else {
                char c = char(va_arg(args, int));
                appendConverted(text, &c, 1);
            }
            appendPadded(out, text, width, left);
            break;
        }
        case CharT('s'):
        case CharT('S'): {
            // The rule for characters applies: "%s" is wide in wformat and narrow in format, "%S"
            // the reverse, and an explicit modifier overrides both.
            bool wide = wideArg || (!narrowArg && ((conv == CharT('s')) == kWide));
            std::basic_string<CharT> text;
            if (wide) {
                const wchar_t* s = va_arg(args, const wchar_t*);
                // A null string prints as "(null)", still subject to precision: "%.3s" gives
                // "(nu".
                if (!s)
                    s = L"(null)";
                // With a precision, no more than that many units are examined, so the argument
                // need not be terminated within them. Precision counts units of the source string,
                // before conversion, whereas width counts units of the output.
                size_t n = precision >= 0 ? wcsnlen(s, size_t(precision)) : std::wcslen(s);
                appendConverted(text, s, n);
            } else {
                const char* s = va_arg(args, const char*);
                if (!s)
                    s = "(null)";
                size_t n = precision >= 0 ? strnlen(s, size_t(precision)) : std::strlen(s);
                appendConverted(text, s, n);
            }
            appendPadded(out, text, width, left);
            break;
        }
        default:
            // "%n" and unknown conversions are refused.
            return false;
        }
    }
    return true;
}

} // namespace

std::string vformat(const char* fmt, va_list args)
{
    std::string result;
    // A failed format yields an empty string without the partial text, so callers cannot tell
    // failure from an empty result.
    if (!formatImpl(result, fmt, args))
        result.clear();
    return result;
}

bool vwformat(std::wstring& result, const wchar_t* fmt, va_list args)
{
    // Unlike wformat, this passes on the text produced before the failure along with false.
    return formatImpl(result, fmt, args);
}

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The call consumes args; using it again would need a fresh va_start or a va_copy taken
    // beforehand.
    std::string result = vformat(fmt, args);
    va_end(args);
    return result;
}

std::wstring wformat(const wchar_t* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::wstring result;
    if (!vwformat(result, fmt, args))
        result.clear();
    va_end(args);
    return result;
}

bool writeText(FILE* fp, const std::wstring& text)
{
    std::string bytes = wideToUtf8(text);
    // True means that stdio accepted the bytes; buffered data can still fail at a later flush.
    // Empty text writes nothing and counts as success.
    return std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
}

char asciiToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

char asciiToUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c;
}

std::string asciiLower(std::string s)
{
    for (auto& c : s)
        c = asciiToLower(c);
    return s;
}

std::string asciiUpper(std::string s)
{
    for (auto& c : s)
        c = asciiToUpper(c);
    return s;
}

} // namespace util

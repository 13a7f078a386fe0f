/*
 * Turns option text into numbers. The three integer functions share scanMagnitude, which gives a
 * sign and a capped magnitude, and each then applies its own range and sign rule, while scanDouble
 * relies on wcstod. All four return an empty optional when no number leads the text.
 */
#include "driver/NumberConversions.h"

#include <cmath>
#include <cwchar>
#include <cwctype>

namespace {

const wchar_t* skipSpace(const wchar_t* p)
{
    while (*p && std::iswspace(static_cast<wint_t>(*p)))
        ++p;
    return p;
}

int digitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    // 99 is above every base used here, so a foreign character or the closing null ends the digit
    // loop.
    return 99;
}

// Sign and magnitude of the leading number; the magnitude saturates above 2^32.
struct Scanned {
    bool negative;
    uint64_t magnitude;
};

std::optional<Scanned> scanMagnitude(const wchar_t* text, bool anyBase)
{
    const wchar_t* p = skipSpace(text);
    bool negative = false;
    if (*p == L'+' || *p == L'-')
        negative = *p++ == L'-';
    int base = 10;
    if (anyBase && p[0] == L'0') {
        // The prefix counts only with a hex digit behind it; a bare "0x" reads as octal 0 and
        // stops at the x.
        if ((p[1] == L'x' || p[1] == L'X') && digitValue(p[2]) < 16) {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    }
    if (digitValue(*p) >= base)
        return std::nullopt;
    uint64_t magnitude = 0;
    // The cap keeps a long digit string from wrapping the 64-bit product, yet lies above
    // UINT32_MAX, so the callers still see that the value is too large.
    const uint64_t limit = uint64_t(1) << 33;
    for (; digitValue(*p) < base; ++p) {
        magnitude = magnitude * base + digitValue(*p);
        if (magnitude > limit)
            magnitude = limit;
    }
    return Scanned{negative, magnitude};
}

}  // namespace

std::optional<uint32_t> scanUnsigned(const wchar_t* text)
{
    auto s = scanMagnitude(text, false);
    if (!s || s->magnitude > UINT32_MAX)
        return std::nullopt;
    uint32_t value = static_cast<uint32_t>(s->magnitude);
    return s->negative ? static_cast<uint32_t>(0u - value) : value;
}

std::optional<int32_t> scanInt(const wchar_t* text)
{
    auto s = scanMagnitude(text, false);
    if (!s)
        return std::nullopt;
    // 64 bits are needed for -2147483648, whose magnitude does not fit an int32_t.
    int64_t value = s->negative ? -static_cast<int64_t>(s->magnitude) : static_cast<int64_t>(s->magnitude);
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<int32_t> scanIntAnyBase(const wchar_t* text)
{
    auto s = scanMagnitude(text, true);
    if (!s || s->magnitude > UINT32_MAX)
        return std::nullopt;
    uint32_t bits = static_cast<uint32_t>(s->magnitude);
    if (s->negative)
        bits = 0u - bits;
    // 0xFFFFFFFF and -1 both come out as -1.
    return static_cast<int32_t>(bits);
}

std::optional<double> scanDouble(const wchar_t* text, const wchar_t** rest)
{
    wchar_t* end = nullptr;
    double value = std::wcstod(text, &end);
    if (end == text || !std::isfinite(value))
        return std::nullopt;
    if (rest)
        *rest = end;
    return value;
}

#pragma once
// The numeric forms that option values accept. Each skips leading white space, converts the
// leading part of the text and ignores whatever follows it ("16k" reads as 16). A value that
// does not fit the target type does not convert.

#include <cstdint>
#include <optional>

// Decimal with an optional sign; a negative number wraps to its unsigned value ("-1" is
// 4294967295).
std::optional<uint32_t> scanUnsigned(const wchar_t* text);

// Decimal with an optional sign.
std::optional<int32_t> scanInt(const wchar_t* text);

// Decimal, hexadecimal with 0x, or octal with a leading 0, with an optional sign. Values up
// to 0xFFFFFFFF are taken as the bit pattern of a 32-bit integer.
std::optional<int32_t> scanIntAnyBase(const wchar_t* text);

// A floating-point number; infinities and NaN are refused, since no option means them.
// On success *rest (when given) points behind the number.
std::optional<double> scanDouble(const wchar_t* text, const wchar_t** rest = nullptr);

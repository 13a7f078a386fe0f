/*
 * Checks that util::wformat() gives format strings their Windows meaning: plain %s and %c take
 * wide arguments, %hs and %S take narrow UTF-8, and the I64 and I32 prefixes set the integer
 * width.
 */
#include "core/StringUtils.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(WideFormat, WindowsRulesForStringsCharactersAndIntegers)
{
    const wchar_t* wide = L"wide \u00e9\U0001F3B5";
    const char* narrow = "narrow \xc3\xa9";
    EXPECT_EQ(util::wformat(L"[%s|%hs|%ls|%S]", wide, narrow, wide, narrow),
              std::wstring(L"[") + wide + L"|narrow \u00e9|" + wide + L"|narrow \u00e9]");
    EXPECT_EQ(util::wformat(L"%c%hc%lc", L'\u00e9', 'x', L'y'), L"\u00e9xy");
    EXPECT_EQ(util::wformat(L"%I64d %I64u %lld %zu %I32d", int64_t(-1) << 40, ~uint64_t(0),
                            -5LL, size_t(7), int32_t(-3)),
              L"-1099511627776 18446744073709551615 -5 7 -3");
    // 2.25 is exact in binary, so %.1f rounds the tie to the even digit, 2.2.
    EXPECT_EQ(util::wformat(L"%-6s|%6hs|%.2s|%5.1f%%", L"ab", "cd", L"xyz", 2.25), L"ab    |    cd|xy|  2.2%");
}

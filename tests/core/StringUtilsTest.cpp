/*
 * Covers the text helpers on both sides of the UTF-8 boundary: strict and lenient decoding,
 * conversion through a locale facet, formatting into narrow and wide strings, ASCII case and
 * writing to a stdio file. utf8ToWide() and bytesToWide() throw on malformed input, while
 * wideToUtf8() and the lenient decoder put U+FFFD in its place. The formatting tests fix the
 * meaning of the conversions and show that wide results do not follow the process locale.
 */
#include "core/StringUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <stdexcept>

namespace {

std::string errorOf(const std::string& bytes)
{
    try {
        util::utf8ToWide(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Utf8Conversion, StrictDecodingAndLosslessEncoding)
{
    EXPECT_EQ(util::utf8ToWide("a\xC3\xA9\xF0\x9F\x8E\xB5"), L"a\u00E9\U0001F3B5");
    EXPECT_EQ(util::utf8ToWide(""), L"");
    // In order: two cut-off sequences, a stray continuation byte, a code point above U+10FFFF, an
    // overlong zero, an encoded surrogate, and a byte that never occurs in UTF-8.
    for (const char* bad : {"\xC3", "ab\xE2\x82", "\x80", "\xF4\x90\x80\x80", "\xC0\x80",
                            "\xED\xB0\x80", "\xFE"})
        EXPECT_EQ(errorOf(bad), "conversion failed") << bad;
    EXPECT_EQ(util::wideToUtf8(L"a\u00E9\U0001F3B5"), "a\xC3\xA9\xF0\x9F\x8E\xB5");
    EXPECT_EQ(util::wideToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(util::utf8ToWideLenient("x\xC3"), L"x\uFFFD");
}

TEST(FacetConversion, ConvertsInChunksAndFailsOnBadInput)
{
    std::locale utf8("C.UTF-8");
    const auto& facet = std::use_facet<util::WideCodecvt>(utf8);
    // Longer than one 256-unit chunk, with multi-byte characters across the chunk border.
    std::wstring wide;
    // Every third character takes four bytes and the others two, so 300 characters make 800 bytes;
    // both counts pass 256.
    for (int i = 0; i < 300; ++i)
        wide += i % 3 ? L'\u00E9' : L'\U0001F3B5';
    std::string bytes = util::wideToBytes(wide, facet);
    EXPECT_EQ(bytes, util::wideToUtf8(wide));
    EXPECT_EQ(util::bytesToWide(bytes.data(), int32_t(bytes.size()), facet), wide);
    // A negative length gives an empty result, not a search for the terminator.
    EXPECT_EQ(util::bytesToWide(bytes.data(), -1, facet), L"");
    EXPECT_THROW(util::bytesToWide("ab\xC3", 3, facet), std::runtime_error);
    EXPECT_THROW(util::bytesToWide("\xFF", 1, facet), std::runtime_error);
}

TEST(Format, NarrowFormatsAroundTheFirstBufferSize)
{
    // Results of 127 and 128 bytes, the second with a two-byte character at its end.
    std::string a(126, 'a');
    // 126 letters and one more byte need 128 with the terminator; the two-byte character below
    // needs 129.
    EXPECT_EQ(util::format("%s!", a.c_str()), a + "!");
    EXPECT_EQ(util::format("%s\xC3\xA9", a.c_str()), a + "\xC3\xA9");
    std::string big(100000, 'z');
    EXPECT_EQ(util::format("<%s>", big.c_str()), "<" + big + ">");
    EXPECT_EQ(util::format("%I64d|%I64u|%lld|%hs|%ls|%S|%c", int64_t(-1) << 33, uint64_t(1) << 63,
                           7LL, "n", L"\u00E9", L"w", 'c'),
              "-8589934592|9223372036854775808|7|n|\xC3\xA9|w|c");
    EXPECT_EQ(util::format("%.3f %08.3f %-5d| %x %X %o %e", 3.14159, -2.5, 42, 255u, 255u, 8u, 1e10),
              "3.142 -002.500 42   | ff FF 10 1.000000e+10");
    // 1e300 has 301 digits before the point, then come the point and six decimals.
    EXPECT_EQ(util::format("%f", 1e300).size(), 301u + 7u);
    // A * takes its width or precision from the arguments, ahead of the value.
    EXPECT_EQ(util::format("%*d|%-*d|%.*s", 4, 1, 3, 2, 2, "abcdef"), "   1|2  |ab");
}

TEST(Format, WideFormatsFollowTheProgramRulesInAnyLocale)
{
    // The C locale cannot represent non-ASCII multibyte text; the result must not depend on it.
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    const wchar_t* wide = L"wide \u00E9\U0001F3B5";
    const char* narrow = "narrow \xC3\xA9";
    EXPECT_EQ(util::wformat(L"[%s|%hs|%ls|%S|%ws]", wide, narrow, wide, narrow, wide),
              std::wstring(L"[") + wide + L"|narrow \u00E9|" + wide + L"|narrow \u00E9|" + wide +
                  L"]");
    EXPECT_EQ(util::wformat(L"%c%hc%lc%C", L'\u00E9', 'x', L'y', 'z'), L"\u00E9xyz");
    EXPECT_EQ(util::wformat(L"%I64d %I64u %lld %zu %I32d %Iu %u%%", int64_t(-1) << 40,
                            ~uint64_t(0), -5LL, size_t(7), int32_t(-3), size_t(9), 4000000000u),
              L"-1099511627776 18446744073709551615 -5 7 -3 9 4000000000%");
    EXPECT_EQ(util::wformat(L"%-6s|%6hs|%.2s|%5.1f|%03d", L"ab", "cd", L"xyz", 2.25, 7),
              L"ab    |    cd|xy|  2.2|007");
    EXPECT_EQ(util::wformat(L"\r%s %.1f%% (%.1fx)", L"[50.0%]", 12.34, 3.0),
              L"\r[50.0%] 12.3% (3.0x)");
    EXPECT_EQ(util::wformat(L"%s %hs", static_cast<const wchar_t*>(nullptr),
                            static_cast<const char*>(nullptr)),
              L"(null) (null)");
    // Refused formats give an empty text rather than undefined behaviour.
    int n = 0;
    // The text before the bad conversion is dropped too.
    EXPECT_EQ(util::wformat(L"abc%n", &n), L"");
    EXPECT_EQ(util::wformat(L"abc%"), L"");
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(AsciiCase, LeavesBytesAboveAsciiAlone)
{
    // Each non-ASCII letter here is two bytes above 0x7F, which pass through unchanged.
    EXPECT_EQ(util::asciiUpper("Grüße-ß z"), "GRüßE-ß Z");
    EXPECT_EQ(util::asciiLower("ÀB_C"), "Àb_c");
}

TEST(WriteText, WritesUtf8Bytes)
{
    FILE* fp = std::tmpfile();
    ASSERT_TRUE(util::writeText(fp, L"\r[\u00E9]\n"));
    std::rewind(fp);
    char buf[16] = {};
    // Six bytes, as the accented letter takes two; the rest of buf stays zero and ends the string.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, fp), 6u);
    EXPECT_STREQ(buf, "\r[\xC3\xA9]\n");
    std::fclose(fp);
}

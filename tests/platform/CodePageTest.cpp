/*
 * Decodes short byte strings from single-byte, double-byte, four-byte and escape-switched
 * encodings and compares them with wide literals. Malformed bytes still return true and leave
 * U+FFFD in the text, while a page number the decoder does not know returns false.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

TEST(CodePage, DecodesNumberedCodePages)
{
    struct Case {
        int codePage;
        // Built from a plain literal, so the string ends at the first zero byte; a case that
        // contains one needs an explicit length.
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", L"\u041F\u0440\u0438\u0432\u0435\u0442"},
        {866, "\x8F\xE0\xA8", L"\u041F\u0440\u0438"},
        {1252, "caf\xE9 \x80", L"caf\u00E9 \u20AC"},
        {28592, "\xB1", L"\u0105"},
        {932, "\x82\xA0", L"\u3042"},
        {20127, "plain", L"plain"},
        {65001, "\xE2\x82\xAC", L"\u20AC"},
        {949, "\xB0\xA1", L"\uAC00"},
        {54936, "\x81\x30\x81\x30", L"\u0080"},
        // HZ: "~{" switches to GB2312 pairs, "~}" back, "~~" is a tilde.
        {52936, "a~~b~{VP~}c", L"a~b\u4E2Dc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        std::wstring out;
        ASSERT_TRUE(platform::decodeCodePage(c.codePage, c.bytes.data(), c.bytes.size(), out));
        EXPECT_EQ(out, c.text);
    }
}

TEST(CodePage, InvalidBytesBecomeReplacementCharacters)
{
    std::wstring out;
    // 0x81 0x20 is no Shift_JIS character; a lead byte at the very end is incomplete.
    std::string bytes = "a\x81 b\x82";
    // Just the ends and the surviving 'b' are pinned, so the decoder may turn the bad pair into
    // one replacement character or two.
    ASSERT_TRUE(platform::decodeCodePage(932, bytes.data(), bytes.size(), out));
    EXPECT_EQ(out.front(), L'a');
    EXPECT_EQ(out.back(), L'\uFFFD');
    EXPECT_NE(out.find(L'b'), std::wstring::npos);
    out.clear();
    // 0xFF can't occur in UTF-8, so exactly one U+FFFD stands between the two intact letters.
    bytes = "x\xFFy";
    ASSERT_TRUE(platform::decodeCodePage(65001, bytes.data(), bytes.size(), out));
    EXPECT_EQ(out, L"x\uFFFDy");
}

TEST(CodePage, UnknownCodePageIsRefused)
{
    std::wstring out;
    EXPECT_FALSE(platform::isKnownCodePage(12345));
    EXPECT_FALSE(platform::decodeCodePage(12345, "abc", 3, out));
    EXPECT_FALSE(platform::decodeCodePage(-1, "abc", 3, out));
    EXPECT_TRUE(platform::isKnownCodePage(1251));
}

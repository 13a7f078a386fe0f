/*
 * Runs one table of valid and malformed byte strings through the three decoding policies, then
 * encodes the escaped form to prove that it restores the input. A second test feeds the encoder
 * values that are no characters and expects substitutes instead of an error.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

using platform::utf8::Invalid;

namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::wstring strict;  // expected result; empty with strictFails
    bool strictFails;
    std::wstring replaced;
    std::wstring escaped;
};

// Malformed input is handled byte by byte: E2 82 before 'z' gives two U+FFFD, not one for the
// broken sequence. The escaped form is 0xDC00 plus the byte, so C3 becomes DCC3.
const DecodeCase kDecodeCases[] = {
    {"ascii", "abc", L"abc", false, L"abc", L"abc"},
    {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", L"\u00E9\u20AC\U0001F3B5", false,
     L"\u00E9\u20AC\U0001F3B5", L"\u00E9\u20AC\U0001F3B5"},
    {"highest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF", false, L"\U0010FFFF", L"\U0010FFFF"},
    {"truncated at end", "a\xC3", L"", true, L"a\uFFFD", L"a\xDCC3"},
    {"stray continuation", "\x80z", L"", true, L"\uFFFDz", L"\xDC80z"},
    {"lead without continuation", "\xE2\x82z", L"", true, L"\uFFFD\uFFFDz", L"\xDCE2\xDC82z"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", L"", true, L"\uFFFD\uFFFD\uFFFD\uFFFD",
     L"\xDCF4\xDC90\xDC80\xDC80"},
    {"overlong slash", "\xC0\xAF", L"", true, L"\uFFFD\uFFFD", L"\xDCC0\xDCAF"},
    {"overlong three bytes", "\xE0\x80\xAF", L"", true, L"\uFFFD\uFFFD\uFFFD",
     L"\xDCE0\xDC80\xDCAF"},
    {"encoded surrogate", "\xED\xA0\x80", L"", true, L"\uFFFD\uFFFD\uFFFD", L"\xDCED\xDCA0\xDC80"},
    {"byte FF", "\xFF", L"", true, L"\uFFFD", L"\xDCFF"},
};

} // namespace

TEST(Utf8, DecodesUnderEachPolicy)
{
    for (const auto& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        std::wstring out;
        bool ok = platform::utf8::decode(c.bytes.data(), c.bytes.size(), out, Invalid::Fail);
        EXPECT_EQ(ok, !c.strictFails);
        // After a strict failure the content of the output is left unchecked, and it is cleared
        // before the next policy.
        if (ok) {
            EXPECT_EQ(out, c.strict);
        }
        out.clear();
        EXPECT_TRUE(platform::utf8::decode(c.bytes.data(), c.bytes.size(), out, Invalid::Replace));
        EXPECT_EQ(out, c.replaced);
        out.clear();
        EXPECT_TRUE(
            platform::utf8::decode(c.bytes.data(), c.bytes.size(), out, Invalid::EscapeBytes));
        EXPECT_EQ(out, c.escaped);
        // Escaped bytes always come back unchanged.
        std::string back;
        // The last argument turns DC80 to DCFF back into single bytes; without it they would be
        // encoded as U+FFFD.
        platform::utf8::encode(out.data(), out.size(), back, true);
        EXPECT_EQ(back, c.bytes);
    }
}

TEST(Utf8, EncodeNeverFails)
{
    // The last three values are added as numbers because universal character names can't spell
    // surrogates or anything above U+10FFFF. D800 and 110000 become EF BF BD in both modes, while
    // DC81 becomes the byte 81 when escapes are restored.
    const std::wstring text = std::wstring(L"a\u00E9\U0001F3B5") + wchar_t(0xD800) +
                              wchar_t(0x110000) + wchar_t(0xDC81);
    std::string out;
    platform::utf8::encode(text.data(), text.size(), out);
    EXPECT_EQ(out, "a\xC3\xA9\xF0\x9F\x8E\xB5\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    out.clear();
    platform::utf8::encode(text.data(), text.size(), out, true);
    EXPECT_EQ(out, "a\xC3\xA9\xF0\x9F\x8E\xB5\xEF\xBF\xBD\xEF\xBF\xBD\x81");
}

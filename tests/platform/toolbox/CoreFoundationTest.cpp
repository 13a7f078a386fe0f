/*
 * Checks the string functions of the toolbox's CoreFoundation interface: identity and lifetime of
 * constant strings, and conversion between UTF-8 and UTF-16. Results are read back through
 * characters(), which sizes its buffer from the string's own length.
 */
#include "platform/toolbox/api/CoreFoundation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string characters(CFStringRef s)
{
    std::u16string out(size_t(CFStringGetLength(s)), u'\0');
    CFStringGetCharacters(s, CFRange{0, CFStringGetLength(s)}, reinterpret_cast<UniChar*>(out.data()));
    return out;
}

TEST(CoreFoundation, ConstantStringsAreInternedAndImmortal)
{
    CFStringRef a = __CFStringMakeConstantString("MPEG4 High Efficiency AAC Encoder");
    CFStringRef b = __CFStringMakeConstantString("MPEG4 High Efficiency AAC Encoder");
    EXPECT_EQ(a, b);
    // Two releases without a matching retain; the checks after them need the string to be still
    // alive.
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(CFGetTypeID(a), CFStringGetTypeID());
    EXPECT_EQ(characters(a), u"MPEG4 High Efficiency AAC Encoder");
    CFRelease(nullptr);
}

TEST(CoreFoundation, StringsHoldUtf16CodeUnits)
{
    CFStringRef s = CFStringCreateWithCString(nullptr, "A\xC3\xA9\xF0\x9F\x8E\xB5\xFF", kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr);
    // é, a surrogate pair for U+1F3B5, and U+FFFD for the stray byte.
    EXPECT_EQ(characters(s), (std::u16string{u'A', 0xE9, 0xD83C, 0xDFB5, 0xFFFD}));
    char buf[16];
    ASSERT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_EQ(std::string(buf), "A\xC3\xA9\xF0\x9F\x8E\xB5\xEF\xBF\xBD");
    // The text takes 10 bytes plus the terminator, so 4 must be refused.
    EXPECT_FALSE(CFStringGetCString(s, buf, 4, kCFStringEncodingUTF8));
    // Out-of-range requests leave the buffer alone rather than reading past the string.
    UniChar guard[2] = {7, 7};
    // The string has 5 units, so index 4 exists and 5 does not; even the valid one must not be
    // written.
    CFStringGetCharacters(s, CFRange{4, 2}, guard);
    EXPECT_EQ(guard[0], 7);
    CFRelease(s);
}

} // namespace

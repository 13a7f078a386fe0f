#include "metadata/FileNameTemplate.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const std::wstring kDefault = L"${tracknumber}${title& }${title}";

struct TemplateCase {
    const wchar_t* format;
    TagMap tags;
    const wchar_t* expected;
};

TEST(FileNameTemplate, ExpandsTemplates)
{
    const TagMap disc{{"DISC NUMBER", "1/2"}, {"track number", "3/12"}};
    const TemplateCase cases[] = {
        {kDefault.c_str(), {{"track number", "3/12"}, {"title", "Intro"}}, L"03 Intro"},
        {kDefault.c_str(), {{"track number", "3/12"}}, L"03"},
        {kDefault.c_str(), {{"title", "Intro"}}, L" Intro"},
        {kDefault.c_str(), {{"track number", "123"}}, L"123"},
        {kDefault.c_str(), {{"track number", "x/12"}}, L"00"},
        // Key spellings all reach the canonical name.
        {L"${Track_Number}.${track number}.${date}", {{"track number", "12"}, {"year", "1999"}}, L"12.12.1999"},
        {L"${title|None}", {}, L"None"},
        {L"${title|None}", {{"title", ""}}, L"None"},
        {L"${title|None}", {{"title", "Song"}}, L"Song"},
        {L"${title&[}${title}${title&]}", {{"title", "Song"}}, L"[Song]"},
        {L"${title&[}${title}${title&]}", {}, L""},
        {L"${DISC NUMBER&${discnumber}-}${tracknumber}", disc, L"01-03"},
        {L"${DISC NUMBER&${discnumber}-}${tracknumber}", {{"track number", "3/12"}}, L"03"},
        // Unused nested text is still skipped over.
        {L"${title&${artist|x}}!", {}, L"!"},
        {L"a}$b${title", {{"title", "T"}}, L"a}$bT"},
        {L"${nosuchkey}x", {}, L"x"},
        // Characters that cannot stand in a file name.
        {L"${title}", {{"title", "AC/DC"}}, L"AC_DC"},
        {L"${title}", {{"title", "a:b?c|d<e>f*g\"h\\i"}}, L"a_b_c_d_e_f_g_h_i"},
        {L"${title}", {{"title", " .x. "}}, L" .x. "},
        // Folder levels, with either separator.
        {L"${artist}/${album}/${tracknumber} ${title}",
         {{"artist", "A"}, {"album", "B"}, {"track number", "1"}, {"title", "C"}}, L"A/B/01 C"},
        {L"${artist}\\${album}\\${tracknumber} ${title}",
         {{"artist", "A"}, {"album", "B"}, {"track number", "1"}, {"title", "C"}}, L"A/B/01 C"},
        {L"${artist}/${album}", {{"album", "B"}}, L"/B"},
    };
    for (const TemplateCase& c : cases)
        EXPECT_EQ(formatFileName(c.format, c.tags), c.expected) << c.format;
}

TEST(FileNameTemplate, CutsEachLevel)
{
    const std::string longTitle(300, 'x');
    std::wstring name = formatFileName(L"${title}/${title}", {{"title", longTitle}});
    size_t slash = name.find(L'/');
    ASSERT_NE(slash, std::wstring::npos);
    // 240 bytes is the tighter limit for ASCII: room is left for an extension.
    EXPECT_EQ(slash, 240u);
    EXPECT_EQ(name.size() - slash - 1, 240u);

    // Characters outside the basic plane count two units and four bytes, and are never split.
    std::string wide;
    for (int i = 0; i < 100; ++i)
        wide += "\xF0\x9F\x8E\xB5"; // U+1F3B5
    std::wstring cut = formatFileName(L"${title}", {{"title", wide}});
    EXPECT_EQ(cut, std::wstring(60, wchar_t(0x1F3B5)));

    // Two-byte characters: 250 units would be 500 bytes, too long for a file name.
    std::string accented;
    for (int i = 0; i < 300; ++i)
        accented += "\xC3\xA9";
    EXPECT_EQ(formatFileName(L"${title}", {{"title", accented}}).size(), 120u);
}

TEST(FileNameTemplate, RefusesValuesThatAreNotText)
{
    EXPECT_THROW(formatFileName(L"${title}", {{"title", "\xFF\xFE"}}), std::runtime_error);
    // A value that is not used is not converted.
    EXPECT_EQ(formatFileName(L"x", {{"title", "\xFF\xFE"}}), L"x");
}

} // namespace

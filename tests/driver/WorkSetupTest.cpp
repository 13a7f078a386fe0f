// Chapter files: time lines, "ChapterNN" pairs, comments, and the checks of the start times.

#include <gtest/gtest.h>

#include "driver/WorkSetup.h"

namespace {

struct Expected {
    std::wstring title;
    double seconds;
};

void expectChapters(const std::wstring& text, const std::vector<Expected>& expected)
{
    std::vector<Chapter> chapters = parseChapterText(text);
    ASSERT_EQ(chapters.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(chapters[i].title, expected[i].title);
        EXPECT_DOUBLE_EQ(chapters[i].seconds, expected[i].seconds);
    }
}

TEST(ChapterText, LineForms)
{
    expectChapters(L"00:00:00.000 Intro\n00:01:30.5 Part 2\n", {{L"Intro", 0}, {L"Part 2", 90.5}});
    expectChapters(L"# comment\n00:00:00\tTab  title\n01:00:00.25\n", {{L"Tab  title", 0}, {L"", 3600.25}});
    expectChapters(L"Chapter01=00:00:00.000\nChapter01NAME=Intro\nChapter02=00:02:00\nChapter02NAME=Next",
                   {{L"Intro", 0}, {L"Next", 120}});
    // Upper-case keys are not recognised; a malformed time keeps the remembered one.
    expectChapters(L"CHAPTER01=00:00:00.000\nCHAPTER01NAME=x\n", {});
    expectChapters(L"Chapter01=00:00:00\nChapter01NAME=A\nChapter02=00:xx:10\nChapter02=00:00:05\n"
                   L"Chapter02NAME=B\n",
                   {{L"A", 0}, {L"B", 5}});
    // CR LF line ends leave no carriage return in the titles.
    expectChapters(L"00:00:00.000 One\r\n00:00:10.000 Two\r\n", {{L"One", 0}, {L"Two", 10}});
}

TEST(ChapterText, StartTimesAreChecked)
{
    EXPECT_THROW(parseChapterText(L"00:00:01 Late start\n"), std::runtime_error);
    EXPECT_THROW(parseChapterText(L"00:00:00 A\n00:00:00 B\n"), std::runtime_error);
}

} // namespace

// Chapter durations cut to the end of an encode or to a --start/--end window.

#include <gtest/gtest.h>

#include "core/ChapterClipping.h"

#include <limits>

namespace {

std::vector<double> seconds(const std::vector<Chapter>& chapters)
{
    std::vector<double> out;
    for (const Chapter& c : chapters)
        out.push_back(c.seconds);
    return out;
}

TEST(ChapterClipping, SourceChaptersAreCutAtTheEnd)
{
    const std::vector<Chapter> sources = {{L"A", 300}, {L"B", 300}, {L"C", 10}};
    struct Case {
        double total;
        std::vector<double> expected;
    } cases[] = {
        {91, {91}},             // inside the first
        {300, {300}},           // at a boundary: the next one would be empty
        {450, {300, 150}},      // the crossing one ends at the end
        {610, {300, 300, 10}},  // all of them
        {700, {300, 300, 10}},  // a list that ends early is kept as it is
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        std::vector<Chapter> clipped = clipChapterDurations(sources, c.total);
        EXPECT_EQ(seconds(clipped), c.expected);
        if (!clipped.empty()) {
            EXPECT_EQ(clipped.back().title, sources[clipped.size() - 1].title);
        }
    }
}

TEST(ChapterClipping, WindowShiftsByTheStartAndCutsAtTheEnd)
{
    const std::vector<Chapter> sources = {{L"A", 100}, {L"B", 100}, {L"C", 100}};
    const double open = std::numeric_limits<double>::infinity();
    struct Case {
        double start, length;
        std::vector<double> expected;
        std::wstring firstTitle;
    } cases[] = {
        {50, 200, {50, 100, 50}, L"A"},   // the crossing chapters begin and end at the window's edges
        {100, 100, {100}, L"B"},          // a chapter that ends at the start is dropped
        {120, 30, {30}, L"B"},            // a window inside one chapter
        {250, open, {50}, L"C"},          // no end: to the end of the source
        {0, open, {100, 100, 100}, L"A"},
        {300, open, {}, L""},             // wholly after the chapters
        {-10, 250, {110, 100, 40}, L"A"}, // silence in front belongs to the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::vector<Chapter> window = windowChapterDurations(sources, c.start, c.length);
        EXPECT_EQ(seconds(window), c.expected);
        if (!window.empty()) {
            EXPECT_EQ(window.front().title, c.firstTitle);
        }
    }
}

} // namespace

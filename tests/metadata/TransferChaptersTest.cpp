/*
 * Checks that appendChapter turns hours, minutes and seconds into one start time and refuses a
 * chapter that breaks the order of the list.
 */
#include "metadata/ChapterEntry.h"

#include <gtest/gtest.h>

namespace {

// Returns the message of a refused chapter, or an empty string on success, and checks that a
// refusal leaves the list's length alone.
std::string appendError(std::vector<Chapter>& list, int h, int m, double s)
{
    const size_t before = list.size();
    try {
        appendChapter(&list, L"x", h, m, s);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(list.size(), before);
        return e.what();
    }
    return "";
}

TEST(AppendChapter, FirstStartsAtZeroAndStartsStrictlyIncrease)
{
    std::vector<Chapter> list;
    EXPECT_EQ(appendError(list, 0, 0, 0.5),
              "Non zero timestamp on the first chapter entry is not allowed");
    // A null title is stored as an empty one.
    appendChapter(&list, nullptr, 0, 0, 0.0);
    appendChapter(&list, L"Second", 1, 2, 3.25);
    EXPECT_EQ(appendError(list, 1, 2, 3.25), "Chapter timestamps is required to be strictly increasing");
    EXPECT_EQ(appendError(list, 0, 59, 0), "Chapter timestamps is required to be strictly increasing");
    appendChapter(&list, L"Third", 0, 62, 3.5); // minutes beyond 59 still count
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].title, L"");
    EXPECT_EQ(list[1].title, L"Second");
    EXPECT_EQ(list[1].seconds, 3723.25);
    EXPECT_EQ(list[2].seconds, 3723.5);
    // An hour count that overflows 32-bit seconds is still ordered correctly.
    appendChapter(&list, L"Far", 1000000, 0, 0);
    // 1000000 * 3600 is 3.6e9, above the signed 32-bit maximum of 2147483647.
    EXPECT_EQ(list.back().seconds, 3.6e9);
}

} // namespace

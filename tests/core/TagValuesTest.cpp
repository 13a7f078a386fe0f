/*
 * Runs each row through joinTagValues() at once and through addTagValue() value by value, so both
 * ways must agree on order, repeats and empty values.
 */
#include "core/TagValues.h"

#include <gtest/gtest.h>

TEST(TagValues, JoinsInOrderKeepsRepeatsOnceAndSkipsEmptyValues)
{
    struct Case {
        std::vector<std::string> values;
        std::string joined;
    } cases[] = {
        {{"A"}, "A"},
        {{"A", "B", "A"}, "A; B"},
        {{"Rock and Roll", "Rock", "Roll"}, "Rock and Roll; Rock; Roll"},  // parts of a value are no repeats
        {{"", "A", "", "B"}, "A; B"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinTagValues(c.values), c.joined);
        TagMap tags;
        for (const std::string& value : c.values)
            addTagValue(tags, "k", value);
        // count() comes first because a list without usable values may leave no entry.
        EXPECT_EQ(tags.count("k") ? tags["k"] : std::string(), c.joined);
    }
}

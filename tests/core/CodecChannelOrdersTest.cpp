#include "core/CodecChannelOrders.h"

#include <gtest/gtest.h>

// What a container declares for an ALAC stream against the order the codec fixes.
TEST(CodecChannelOrders, AlacDeclarationsNameTheSpeakersNotTheOrder)
{
    const ChannelLabels alac51{3, 1, 2, 5, 6, 4};  // C L R Ls Rs LFE
    struct Case {
        unsigned channels;
        ChannelLabels declared;
        ChannelLabels expected;
    } cases[] = {
        {6, {}, alac51},                           // nothing declared: the codec's layout
        {6, {1, 2, 3, 4, 5, 6}, alac51},           // the same speakers in the container's order
        {6, {3, 1, 2, 5, 6, 4}, alac51},           // already the codec's order
        {6, {1, 2, 3, 4, 10, 11}, {1, 2, 3, 4, 10, 11}},  // other speakers: taken as they stand
        {6, {1, 2}, alac51},                       // a layout of another channel count is ignored
        {2, {}, {1, 2}},
        {10, {}, {}},                              // beyond the codec's layouts nothing is known
        {10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.declared));
        EXPECT_EQ(chanmap::alacChannelLabels(c.channels, c.declared), c.expected);
    }
}

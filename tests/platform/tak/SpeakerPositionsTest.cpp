// Speaker positions from channel layouts; the real files at hand carry no speaker mask.
#include "platform/tak/SpeakerPositions.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SpeakerPositions, MaskBitsCountedFromOneOrNothing)
{
    // The channel count is passed beside the layout, so a case can make the two disagree.
    struct Case {
        const char* name;
        uint64_t mask; // 0: a layout without a mask
        int channels;
        std::vector<int8_t> expected;
    };
    // A position is the mask's bit number plus one: side left is bit 9 and gives 10, top back
    // right is bit 17 and gives 18. One speaker outside that range, or too few speakers, empties
    // the whole list instead of shortening it.
    const std::vector<Case> cases{
        {"mono", AV_CH_LAYOUT_MONO, 1, {3}},
        {"stereo", AV_CH_LAYOUT_STEREO, 2, {1, 2}},
        {"5.1 with back speakers", AV_CH_LAYOUT_5POINT1_BACK, 6, {1, 2, 3, 4, 5, 6}},
        {"5.1 with side speakers", AV_CH_LAYOUT_5POINT1, 6, {1, 2, 3, 4, 10, 11}},
        {"top back right is the last position", AV_CH_FRONT_LEFT | AV_CH_TOP_BACK_RIGHT, 2, {1, 18}},
        {"a speaker beyond the positions", AV_CH_LAYOUT_STEREO | AV_CH_WIDE_LEFT, 3, {}},
        {"fewer speakers than channels", AV_CH_LAYOUT_STEREO, 3, {}},
        {"no mask", 0, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVChannelLayout layout{};
        if (c.mask) {
            ASSERT_EQ(av_channel_layout_from_mask(&layout, c.mask), 0);
        } else {
            // Set by hand, because av_channel_layout_from_mask rejects a mask of zero.
            layout.order = AV_CHANNEL_ORDER_UNSPEC;
            layout.nb_channels = c.channels;
        }
        EXPECT_EQ(takdeco::speakerPositions(layout, c.channels), c.expected);
        av_channel_layout_uninit(&layout);
    }
}

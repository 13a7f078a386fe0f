// The stream information's speaker positions from the demuxer's channel layout. Positions are
// the speaker mask's bit numbers counted from 1 (1 front left, 2 front right, 3 front centre,
// 4 low frequency, ...), one per channel in channel order.
#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cstdint>
#include <vector>

namespace takdeco {

// Empty when the layout is no speaker mask, names a speaker the positions cannot express, or
// does not give every channel a speaker.
std::vector<int8_t> speakerPositions(const AVChannelLayout& layout, int channels);

} // namespace takdeco

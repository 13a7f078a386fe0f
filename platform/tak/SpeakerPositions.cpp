#include "platform/tak/SpeakerPositions.h"

namespace takdeco {

namespace {
// The speakers of the mask that have a position: front left to top back right.
constexpr int kSpeakerMaskBits = 18;
constexpr int kMaxPositions = 16;
} // namespace

std::vector<int8_t> speakerPositions(const AVChannelLayout& layout, int channels)
{
    if (layout.order != AV_CHANNEL_ORDER_NATIVE || layout.u.mask >> kSpeakerMaskBits)
        return {};
    std::vector<int8_t> positions;
    for (int bit = 0; bit < kSpeakerMaskBits; ++bit)
        if (layout.u.mask & (uint64_t(1) << bit))
            positions.push_back(int8_t(bit + 1));
    if (int(positions.size()) != channels || positions.size() > kMaxPositions)
        return {};
    return positions;
}

} // namespace takdeco

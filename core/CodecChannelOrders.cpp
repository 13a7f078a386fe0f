/*
 * Supplies channel orders that follow from the channel count, as labels. Vorbis orders are listed
 * directly, while for ALAC the count selects a layout tag that labelsFromLayout expands, and the
 * container's declaration is then weighed against the result.
 */
#include "core/CodecChannelOrders.h"

#include "core/ChannelLayout.h"

#include <algorithm>

namespace chanmap {

namespace {

constexpr AudioChannelLabel L = kAudioChannelLabel_Left, R = kAudioChannelLabel_Right,
                            C = kAudioChannelLabel_Center, LFE = kAudioChannelLabel_LFEScreen,
                            Ls = kAudioChannelLabel_LeftSurround, Rs = kAudioChannelLabel_RightSurround,
                            Cs = kAudioChannelLabel_CenterSurround,
                            Lsd = kAudioChannelLabel_LeftSurroundDirect,
                            Rsd = kAudioChannelLabel_RightSurroundDirect;

// The layouts of ALAC streams by channel count (index): mono, stereo, then the MPEG layouts
// with the centre first.
const AudioChannelLayoutTag kAlacLayoutTags[9] = {
    0, 0x640001, 0x650002, 0x720003, 0x740004, 0x780005, 0x7C0006, 0x8E0007, 0x7F0008,
};

// Takes copies because both lists get sorted; a repeated label must occur equally often in both.
bool sameSpeakers(ChannelLabels a, ChannelLabels b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

} // namespace

ChannelLabels vorbisChannelLabels(unsigned channels)
{
    switch (channels) {
    case 1: return {C};
    case 2: return {L, R};
    case 3: return {L, C, R};
    case 4: return {L, R, Ls, Rs};
    case 5: return {L, C, R, Ls, Rs};
    case 6: return {L, C, R, Ls, Rs, LFE};
    case 7: return {L, C, R, Lsd, Rsd, Cs, LFE};
    case 8: return {L, C, R, Lsd, Rsd, Ls, Rs, LFE};
    default: return {};
    }
}

ChannelLabels alacChannelLabels(unsigned channels, const ChannelLabels& declared)
{
    ChannelLabels own;
    // Guards the table index; for other counts own stays empty, and a declaration of the right
    // size is returned.
    if (channels >= 1 && channels <= 8) {
        AudioChannelLayout layout{};
        layout.mChannelLayoutTag = kAlacLayoutTags[channels];
        own = labelsFromLayout(&layout);
    }
    // For six channels, a declared L R C LFE Ls Rs names the codec's own speakers, so C L R Ls Rs
    // LFE is returned.
    if (declared.size() != channels || (!own.empty() && sameSpeakers(declared, own)))
        return own;
    return declared;
}

} // namespace chanmap

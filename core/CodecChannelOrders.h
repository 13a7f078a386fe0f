// The channel orders that codecs fix by channel count, as labels in stream order: the order a
// decoder delivers when the container says nothing more.
#pragma once

#include "core/ChannelLabels.h"

namespace chanmap {

// Vorbis, and Opus with channel mapping family 0 or 1, for 1 to 8 channels (empty for more):
// mono; L R; L C R; L R Ls Rs; L C R Ls Rs; L C R Ls Rs LFE; L C R Lsd Rsd Cs LFE;
// L C R Lsd Rsd Ls Rs LFE.
ChannelLabels vorbisChannelLabels(unsigned channels);

// The labels of an ALAC stream of the given channel count. The codec fixes the order of its
// channels by their count (for 5.1: C L R Ls Rs LFE); a layout that the container declares
// (empty: none) names the speakers. A declaration of the same speakers as the codec's own
// layout, in whatever order it lists them, gives the codec's order: that is the order of the
// data. One of other speakers is taken as the order of the data; one that does not fit the
// channel count is ignored. Empty when nothing is known (more than 8 channels, no declaration).
ChannelLabels alacChannelLabels(unsigned channels, const ChannelLabels& declared);

} // namespace chanmap

// Channel-layout vocabulary: WAVE masks, toolbox layouts and tags, and short descriptions.
#pragma once

#include "core/ChannelLabels.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The WAVE mask of a stream of n channels (1-8) that carries no layout, at index n - 1.
extern const uint32_t kDefaultChannelMasks[8];

// Short name of a label: "L", "R", "C", "LFE", ..., "?" for labels without a name.
const char* channelLabelName(AudioChannelLabel label);

struct LayoutTagLabels {
    AudioChannelLayoutTag tag;
    AudioChannelLabel labels[8]; // the first (tag & 0xFFFF) entries are used
};
// The predefined layouts, sorted by tag.
extern const LayoutTagLabels kLayoutTagLabels[74];

namespace chanmap {

// "Mono", "Stereo", or "%u.%u (%s)": channels without LFE, LFE channels, the names in order.
std::string describeLayout(const ChannelLabels& labels);

// Label i + 1 for every set bit i, in rising order.
ChannelLabels labelsFromBitmap(uint32_t bitmap);

// Descriptions (tag 0), bitmap (tag 0x10000) or a predefined tag; anything else throws
// "Unsupported channel layout".
ChannelLabels labelsFromLayout(const AudioChannelLayout* layout);
// The same for a layout read from file data: also throws "Unsupported channel layout" when
// the record's descriptions do not fit into size bytes.
ChannelLabels labelsFromLayout(const AudioChannelLayout* layout, size_t size);

// The AAC layout tag of a WAVE mask (a side pair without a back pair counts as the back pair);
// throws "No channel mapping to AAC defined".
AudioChannelLayoutTag aacLayoutTagFromMask(uint32_t mask);

} // namespace chanmap

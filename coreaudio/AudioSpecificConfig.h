// Finding and reading the MPEG-4 Audio decoder configuration (AudioSpecificConfig).
#pragma once

#include "core/ChannelLabels.h"
#include "platform/toolbox/api/AudioToolboxTypes.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace util {
// The body of the DecSpecificInfo inside an ES descriptor chain (a magic cookie or esds payload).
std::vector<uint8_t> extractAudioSpecificConfig(const uint8_t* begin, const uint8_t* end);

// The stream format (rate, format ID, frames per packet, channels) and channel labels of an
// AudioSpecificConfig. Labels stay as given for channel configurations without a fixed layout.
void parseAudioSpecificConfig(const std::vector<uint8_t>& asc, AudioStreamBasicDescription* format,
                              ChannelLabels* labels);

// Descriptor length in the 7-bit group form; returns bytes consumed, 0 when it runs past end.
size_t readDescriptorLength(const uint8_t* p, const uint8_t* end, uint32_t* length);
} // namespace util

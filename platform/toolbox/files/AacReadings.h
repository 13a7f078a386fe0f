// The readings of an AAC stream stored at its core rate (ADTS, CAF): what its first packets
// decode to, as the stream probe finds it.
#pragma once

#include "platform/toolbox/files/AudioFileModel.h"

namespace toolbox::files {

// The format list of the model's stream, richest reading first, its core as model.dataFormat.
std::vector<AudioFormatListItem> aacFileReadings(const ByteReader& in, const AudioFileModel& model,
                                                 const std::vector<uint8_t>& audioSpecificConfig);

} // namespace toolbox::files

// Whether an AAC stream described only by a core AudioSpecificConfig carries SBR or parametric
// stereo in its packets (implicit signalling, as in ADTS): found by decoding its first packets.
#pragma once

#include "platform/toolbox/decoders/AacStreamProbe.h"
#include "platform/toolbox/files/AudioFileModel.h"

namespace toolbox::files {

using decoders::AacStreamKind;

AacStreamKind probeAacStream(const ByteReader& in, const AudioFileModel& model, const std::vector<uint8_t>& asc);

} // namespace toolbox::files

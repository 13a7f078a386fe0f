// MPEG-4 elementary stream descriptors as AAC magic cookies carry them:
//   ES_Descriptor (tag 3) { ES_ID 0, flags 0,
//     DecoderConfigDescriptor (tag 4) { objectTypeIndication 0x40, streamType audio (0x15),
//       bufferSizeDB, maxBitrate, avgBitrate,
//       DecSpecificInfo (tag 5) { AudioSpecificConfig } },
//     SLConfigDescriptor (tag 6) { predefined 2 } }
// Lengths of the cookies we write are always 4 bytes (0x80 0x80 0x80 n) so that they can be
// rewritten in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolbox {

std::vector<uint8_t> makeEsdsCookie(const std::vector<uint8_t>& audioSpecificConfig, uint32_t bufferSize,
                                    uint32_t maxBitrate, uint32_t avgBitrate);

// The AudioSpecificConfig of a cookie: the body of the first DecSpecificInfo reached through the
// ES and decoder-config descriptors. A cookie that does not start with tag 3 or 4 is taken as a
// bare AudioSpecificConfig. False when the descriptors are damaged or hold no DecSpecificInfo.
bool extractAudioSpecificConfig(const uint8_t* data, size_t size, std::vector<uint8_t>* asc);

} // namespace toolbox

// The four-byte header of an MPEG audio frame (MPEG-1, 2 and 2.5, layers I-III).
#pragma once

#include <cstdint>

namespace toolbox {

struct MpegFrameHeader {
    unsigned version = 0;     // 1, 2, or 25 for 2.5
    unsigned layer = 0;       // 1..3
    unsigned sampleRate = 0;
    unsigned channels = 0;
    unsigned bitRate = 0;     // bits per second
    unsigned samples = 0;     // frames of audio it holds
    unsigned frameBytes = 0;  // the frame's length, padding included
    uint32_t fixed = 0;       // version, layer and rate: the fields that stay the same in a stream
};

// False when the bytes are not such a header: a bad sync word, a reserved version, layer, rate
// or bit rate, or free format (which gives no frame length).
bool parseMpegFrameHeader(const uint8_t* data, uint32_t size, MpegFrameHeader* header);

} // namespace toolbox

// The layout of the test files that the fake TAK library decodes: a fixed header that spells out
// the stream information, then the decoded samples exactly as the library hands them out
// (interleaved, block size bytes per frame, 8-bit samples unsigned).
#pragma once

#include <cstdint>

namespace faketak {

// How the fake's read call misbehaves, for the error paths of the reader.
enum ReadMode : int32_t {
    kReadNormal = 0,
    kReadNegativeCount = 1, // success with a count of -1
    kReadFails = 2,         // a non-zero result
};

#pragma pack(push, 1)
struct Header {
    char magic[4]; // "FTAK"
    int32_t sampleRate;
    int32_t sampleBits;
    int32_t validBits;
    int32_t channels;
    int32_t blockSize;
    int32_t extensionFlag;
    int32_t speakerFlag;
    int8_t speakers[16];
    int64_t samples;
    int64_t damagedFrame; // reading this frame reports damage; -1 for none
    int32_t readMode;
};
#pragma pack(pop)

} // namespace faketak

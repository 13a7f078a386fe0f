// The records that the TAK decoder library exchanges with its callers, beside the module that
// binds its entry points. The library ships without Linux headers, so they are declared here.
#pragma once

#include "input/DecoderModules.h"

#include <cstdint>

namespace tak {

using Bool = int32_t;

// The stream the library reads its input through; user is the value given at creation.
struct StreamIoInterface {
    Bool (*CanRead)(void* user);
    Bool (*CanWrite)(void* user);
    Bool (*CanSeek)(void* user);
    Bool (*Read)(void* user, void* buffer, int32_t count, int32_t* read);
    Bool (*Write)(void* user, const void* buffer, int32_t count);
    Bool (*Flush)(void* user);
    Bool (*Truncate)(void* user);
    Bool (*Seek)(void* user, int64_t position);
    Bool (*GetLength)(void* user, int64_t* length);
};

struct SSDOptions {
    int32_t cpu; // processor features the decoder may use
    int32_t flags;
};

// The stream-information record in its version 2.2 layout; the older call fills only the part
// before extensionFlag.
struct StreamInfo {
    uint8_t reserved0[0x10];
    int64_t samples;
    uint8_t reserved1[0x1C - 0x18];
    int32_t sampleRate;
    int32_t sampleBits;
    int32_t channels;
    int32_t blockSize; // bytes per frame of the decoded output
    int32_t extensionFlag;
    int32_t validBitsPerSample;
    int32_t speakerAssignmentFlag;
    int8_t speakers[16];
};
static_assert(sizeof(StreamInfo) == 72, "the stream-information record is 72 bytes");

} // namespace tak

// The C interface of the TAK decoder library: the records it exchanges with its callers and its
// entry points. The program binds the entry points at run time; the library in this folder
// implements them.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define TAK_API __attribute__((visibility("default")))
#else
#define TAK_API
#endif

namespace tak {

using Bool = int32_t;
using Result = int32_t; // 0 for success
using SeekableStreamDecoder = void*;

// Results other than success.
constexpr Result kResultError = 1;       // a call the decoder cannot carry out (bad argument, no stream)
constexpr Result kResultIoError = 2;     // the stream's read or seek failed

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

// Called when the decoder meets damaged data; decoding goes on after the damaged part.
using DamageCallback = void (*)(void* user, void* damage);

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
    int8_t speakers[16]; // channel positions (1 left, 2 right, 3 centre, ...), 0 after the last
};
static_assert(sizeof(StreamInfo) == 72, "the stream-information record is 72 bytes");

// Where the version 2.2 fields begin; the older stream-information call writes nothing from here.
constexpr unsigned kStreamInfoBaseSize = 0x2C;

} // namespace tak

extern "C" {

// The library's version and the oldest version whose callers it serves, as 0x00MMmmpp.
TAK_API tak::Result tak_GetLibraryVersion(int32_t* version, int32_t* compatibility);

// A decoder over the stream, positioned at the first sample; null when the stream is not TAK
// or cannot be read.
TAK_API tak::SeekableStreamDecoder tak_SSD_Create_FromStream(const tak::StreamIoInterface* io, void* user,
                                                             const tak::SSDOptions* options,
                                                             tak::DamageCallback damage, void* damageUser);
TAK_API void tak_SSD_Destroy(tak::SeekableStreamDecoder decoder);

TAK_API tak::Result tak_SSD_GetStreamInfo(tak::SeekableStreamDecoder decoder, tak::StreamInfo* info);
TAK_API tak::Result tak_SSD_GetStreamInfo_V22(tak::SeekableStreamDecoder decoder, tak::StreamInfo* info);

// Positions the decoder at a sample (0 to the stream's sample count).
TAK_API tak::Result tak_SSD_Seek(tak::SeekableStreamDecoder decoder, int64_t sample);

// Decodes up to count sample frames into samples (interleaved, blockSize bytes a frame,
// little-endian, 8-bit samples unsigned); read receives the frames delivered, 0 at the end.
TAK_API tak::Result tak_SSD_ReadAudio(tak::SeekableStreamDecoder decoder, void* samples, int32_t count,
                                      int32_t* read);

// The sample that the next read delivers first.
TAK_API int64_t tak_SSD_GetReadPos(tak::SeekableStreamDecoder decoder);

} // extern "C"

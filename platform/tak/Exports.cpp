// The library's C entry points. No exception leaves them: a failure becomes a result code or a
// null handle.
#include "platform/tak/StreamDecoder.h"
#include "platform/tak/TakDecoderApi.h"

#include <cstring>
#include <new>

namespace {

// The interface version this library implements, and the oldest one whose callers it serves.
constexpr int32_t kLibraryVersion = 0x020302;
// Reads as 2.2.0, one byte for each part, against 2.3.2 for the library itself.
constexpr int32_t kOldestCompatibleVersion = 0x020200;

// The handle is the very pointer that tak_SSD_Create_FromStream released, so the cast back must
// name the same type.
takdeco::StreamDecoder* decoderOf(tak::SeekableStreamDecoder handle)
{
    return static_cast<takdeco::StreamDecoder*>(handle);
}

// Shared by both info calls. Without the extension, streamInfo returns before it touches the
// extension fields, so they keep what the caller had there.
tak::Result fillInfo(tak::SeekableStreamDecoder handle, tak::StreamInfo* info, bool withExtension)
{
    if (!handle || !info)
        return tak::kResultError;
    decoderOf(handle)->streamInfo(*info, withExtension);
    return 0;
}

} // namespace

extern "C" {

tak::Result tak_GetLibraryVersion(int32_t* version, int32_t* compatibility)
{
    if (version)
        *version = kLibraryVersion;
    if (compatibility)
        *compatibility = kOldestCompatibleVersion;
    return 0;
}

tak::SeekableStreamDecoder tak_SSD_Create_FromStream(const tak::StreamIoInterface* io, void* user,
                                                     const tak::SSDOptions*, tak::DamageCallback damage,
                                                     void* damageUser)
{
    // The pointers are tested before CanRead is called; seeking functions are optional and are
    // checked by CallerStream.
    if (!io || !io->CanRead || !io->Read || !io->CanRead(user))
        return nullptr;
    try {
        // Ownership passes to the caller, who gives it back through tak_SSD_Destroy. A stream that
        // open rejects yields a null pointer here, and so a null handle.
        return takdeco::StreamDecoder::open(io, user, damage, damageUser).release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Deleting a null handle does nothing.
void tak_SSD_Destroy(tak::SeekableStreamDecoder decoder) { delete decoderOf(decoder); }

tak::Result tak_SSD_GetStreamInfo(tak::SeekableStreamDecoder decoder, tak::StreamInfo* info)
{
    return fillInfo(decoder, info, false);
}

tak::Result tak_SSD_GetStreamInfo_V22(tak::SeekableStreamDecoder decoder, tak::StreamInfo* info)
{
    return fillInfo(decoder, info, true);
}

tak::Result tak_SSD_Seek(tak::SeekableStreamDecoder decoder, int64_t sample)
{
    if (!decoder)
        return tak::kResultError;
    try {
        // A false result covers a sample outside 0 to the stream's length as well as a stream that
        // has failed.
        return decoderOf(decoder)->seek(sample) ? 0 : tak::kResultError;
    } catch (const std::bad_alloc&) {
        return tak::kResultError;
    }
}

tak::Result tak_SSD_ReadAudio(tak::SeekableStreamDecoder decoder, void* samples, int32_t count, int32_t* read)
{
    // Cleared before the checks, so every failure leaves a count of 0.
    if (read)
        *read = 0;
    // A null buffer is accepted when count is 0.
    if (!decoder || !read || count < 0 || (count > 0 && !samples))
        return tak::kResultError;
    try {
        const int32_t n = decoderOf(decoder)->read(static_cast<uint8_t*>(samples), count);
        // Negative means that the caller's stream failed; samples copied earlier in the same call
        // are then not counted. Reaching the end is no error, just a count below the one asked
        // for.
        if (n < 0)
            return tak::kResultIoError;
        *read = n;
        return 0;
    } catch (const std::bad_alloc&) {
        return tak::kResultError;
    }
}

int64_t tak_SSD_GetReadPos(tak::SeekableStreamDecoder decoder)
{
    // A null handle gives 0, the same as a decoder at the start.
    return decoder ? decoderOf(decoder)->position() : 0;
}

} // extern "C"

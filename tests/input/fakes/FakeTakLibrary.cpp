// A stand-in for the TAK decoder library, for tests: it "decodes" the files of FakeTakFormat.h,
// reading them only through the stream table that the program hands it. Built in variants:
// FAKE_TAK_NO_V22 lacks the version 2.2 stream-information call, FAKE_TAK_VERSION overrides the
// version it reports.
#include "platform/tak/TakDecoderApi.h"
#include "tests/input/fakes/FakeTakFormat.h"

#include <cstring>
#include <new>

#ifndef FAKE_TAK_VERSION
// The override changes just the reported version; the compatibility value in tak_GetLibraryVersion
// stays 0x20302 in any build.
#define FAKE_TAK_VERSION 0x20302
#endif

namespace {

// The state behind the opaque handle. It borrows the stream table and both user pointers, so they
// must stay valid until tak_SSD_Destroy, which frees nothing but this struct.
struct Decoder {
    const tak::StreamIoInterface* io;
    void* user;
    tak::DamageCallback damage;
    void* damageUser;
    faketak::Header header;
    // Next frame to hand out, counted in frames and not bytes.
    int64_t position;
};

// A short read counts as a failure even when the callback itself reports success.
bool readExactly(Decoder* d, void* buffer, int32_t count)
{
    int32_t got = 0;
    return d->io->Read(d->user, buffer, count, &got) && got == count;
}

// Without v22 the last four fields are left untouched, so the caller's struct keeps whatever they
// held before.
void fillInfo(const Decoder* d, tak::StreamInfo* info, bool v22)
{
    info->samples = d->header.samples;
    info->sampleRate = d->header.sampleRate;
    info->sampleBits = d->header.sampleBits;
    info->channels = d->header.channels;
    info->blockSize = d->header.blockSize;
    if (!v22)
        return;
    info->extensionFlag = d->header.extensionFlag;
    info->validBitsPerSample = d->header.validBits;
    info->speakerAssignmentFlag = d->header.speakerFlag;
    std::memcpy(info->speakers, d->header.speakers, sizeof info->speakers);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) tak::Result tak_GetLibraryVersion(int32_t* version, int32_t* compatibility)
{
    *version = FAKE_TAK_VERSION;
    *compatibility = 0x20302;
    return 0;
}

__attribute__((visibility("default"))) tak::SeekableStreamDecoder
tak_SSD_Create_FromStream(const tak::StreamIoInterface* io, void* user, const tak::SSDOptions* options,
                          tak::DamageCallback damage, void* damageUser)
{
    if (!io->CanRead(user) || io->CanWrite(user) || !options || options->cpu != 0x3FF)
        return nullptr;
    // With nothrow, a failed allocation comes back as null and no exception crosses the C
    // interface; the next condition tests for it first.
    auto* d = new (std::nothrow) Decoder{io, user, damage, damageUser, {}, 0};
    int64_t length = 0;
    // The order matters: the header is read before its magic and sizes are used. The packed header
    // takes 68 bytes, so 1000 frames of 4 bytes need a stream of at least 4068; a longer one is
    // accepted.
    if (!d || !io->Seek(user, 0) || !io->GetLength(user, &length) || !readExactly(d, &d->header, sizeof d->header) ||
        std::memcmp(d->header.magic, "FTAK", 4) != 0 ||
        int64_t(sizeof d->header) + d->header.samples * d->header.blockSize > length) {
        delete d;
        return nullptr;
    }
    // Damage in frame 0 is reported from inside the create call, before the caller holds a handle.
    // tak_SSD_ReadAudio skips frame 0 for that reason, or it would be reported twice.
    if (d->header.damagedFrame == 0)
        damage(damageUser, nullptr);
    return d;
}

__attribute__((visibility("default"))) void tak_SSD_Destroy(tak::SeekableStreamDecoder decoder)
{
    delete static_cast<Decoder*>(decoder);
}

__attribute__((visibility("default"))) tak::Result tak_SSD_GetStreamInfo(tak::SeekableStreamDecoder decoder,
                                                                          tak::StreamInfo* info)
{
    fillInfo(static_cast<Decoder*>(decoder), info, false);
    return 0;
}

#ifndef FAKE_TAK_NO_V22
__attribute__((visibility("default"))) tak::Result tak_SSD_GetStreamInfo_V22(tak::SeekableStreamDecoder decoder,
                                                                              tak::StreamInfo* info)
{
    fillInfo(static_cast<Decoder*>(decoder), info, true);
    return 0;
}
#endif

__attribute__((visibility("default"))) tak::Result tak_SSD_Seek(tak::SeekableStreamDecoder decoder, int64_t sample)
{
    auto* d = static_cast<Decoder*>(decoder);
    // Seeking to the length itself is allowed; the next normal read then gives 0 frames with
    // success. A refused seek leaves the position as it was.
    if (sample < 0 || sample > d->header.samples)
        return 1;
    d->position = sample;
    return 0;
}

__attribute__((visibility("default"))) tak::Result tak_SSD_ReadAudio(tak::SeekableStreamDecoder decoder, void* samples,
                                                                      int32_t count, int32_t* read)
{
    auto* d = static_cast<Decoder*>(decoder);
    if (d->header.readMode == faketak::kReadFails)
        return 3;
    if (d->header.readMode == faketak::kReadNegativeCount) {
        *read = -1;
        return 0;
    }
    // Clamps the request to what is left: at frame 990 of 1000, a request for 64 gives 10.
    const int64_t n = count < d->header.samples - d->position ? count : d->header.samples - d->position;
    const int64_t offset = int64_t(sizeof d->header) + d->position * d->header.blockSize;
    // Seeking before every transfer makes the read independent of where the stream was left. On
    // failure neither the position nor the count is updated.
    if (n > 0 && (!d->io->Seek(d->user, offset) || !readExactly(d, samples, int32_t(n * d->header.blockSize))))
        return 4;
    const int64_t damaged = d->header.damagedFrame;
    // The window is half open: damage at frame 100 is reported by a read of frames 64 to 127, and
    // again if that range is read once more.
    if (damaged > 0 && damaged >= d->position && damaged < d->position + n)
        d->damage(d->damageUser, nullptr);
    d->position += n;
    *read = int32_t(n);
    return 0;
}

__attribute__((visibility("default"))) int64_t tak_SSD_GetReadPos(tak::SeekableStreamDecoder decoder)
{
    return static_cast<Decoder*>(decoder)->position;
}

} // extern "C"

// Drives toolbox converters through the C interface for tests: PCM in from a vector, packets in
// from a list, everything the converter produces collected.
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace testdrive {

// Borrows the samples, so they must outlive the conversion. pos counts frames, not bytes.
struct PcmSource {
    const uint8_t* data;
    size_t frames;
    size_t bytesPerFrame;
    size_t pos = 0;
};

// A PCM packet is one frame. With 2500 frames and requests of 1000, calls deliver 1000, 1000, 500
// and then 0, which with status 0 means end of input.
inline OSStatus pcmProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* io, AudioStreamPacketDescription**, void* user)
{
    auto* s = static_cast<PcmSource*>(user);
    const size_t n = std::min<size_t>(*ioPackets, s->frames - s->pos);
    io->mBuffers[0].mData = n ? const_cast<uint8_t*>(s->data + s->pos * s->bytesPerFrame) : nullptr;
    io->mBuffers[0].mDataByteSize = UInt32(n * s->bytesPerFrame);
    s->pos += n;
    *ioPackets = UInt32(n);
    return 0;
}

struct PacketSource {
    const std::vector<std::vector<uint8_t>>* packets;
    size_t next = 0;
    // Kept here because the converter reads the description after packetProc has returned; a local
    // would be gone by then.
    AudioStreamPacketDescription desc{};
};

inline OSStatus packetProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* io, AudioStreamPacketDescription** descs,
                           void* user)
{
    auto* s = static_cast<PacketSource*>(user);
    if (s->next >= s->packets->size()) {
        *ioPackets = 0;
        io->mBuffers[0].mData = nullptr;
        io->mBuffers[0].mDataByteSize = 0;
        return 0;
    }
    // One packet a call, however many were requested; the converter calls again for more.
    const auto& p = (*s->packets)[s->next++];
    io->mBuffers[0].mData = const_cast<uint8_t*>(p.data());
    io->mBuffers[0].mDataByteSize = UInt32(p.size());
    s->desc = AudioStreamPacketDescription{0, 0, UInt32(p.size())};
    if (descs)
        *descs = &s->desc;
    *ioPackets = 1;
    return 0;
}

// Decodes all packets to PCM of bytesPerFrame, asking for `chunk` frames a call.
template <class T>
std::vector<T> decodeAll(AudioConverterRef conv, const std::vector<std::vector<uint8_t>>& packets, unsigned channels,
                         UInt32 chunk = 1000)
{
    PacketSource src{&packets};
    std::vector<T> out;
    std::vector<T> buf(size_t(chunk) * channels);
    for (;;) {
        // Rebuilt every round because the converter overwrites the byte size with what it
        // produced.
        AudioBufferList list{1, {{channels, UInt32(buf.size() * sizeof(T)), buf.data()}}};
        UInt32 frames = chunk;
        // An error ends the loop just as end of stream does, so callers see a shorter result, not
        // a status.
        if (AudioConverterFillComplexBuffer(conv, packetProc, &src, &frames, &list, nullptr) != 0 || frames == 0)
            break;
        // The last call may fill only part of buf, so just the frames reported are kept.
        out.insert(out.end(), buf.begin(), buf.begin() + size_t(frames) * channels);
    }
    return out;
}

} // namespace testdrive

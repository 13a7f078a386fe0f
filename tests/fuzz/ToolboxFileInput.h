// A container parser of the toolbox's audio-file service over the fuzz input: the parse, then
// every packet it lists read back through the same reader. (Decoding is the extaf target's.)
#pragma once

#include "platform/toolbox/files/AudioFileModel.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

struct MemoryBytes {
    const uint8_t* data;
    size_t size;
};

inline OSStatus readMemory(void* client, SInt64 pos, UInt32 count, void* buffer, UInt32* got)
{
    const auto* m = static_cast<const MemoryBytes*>(client);
    *got = 0;
    if (pos < 0 || uint64_t(pos) > m->size)
        return 0;
    const size_t n = std::min<size_t>(count, m->size - size_t(pos));
    if (n)
        std::memcpy(buffer, m->data + pos, n);
    *got = UInt32(n);
    return 0;
}

inline SInt64 sizeOfMemory(void* client) { return SInt64(static_cast<const MemoryBytes*>(client)->size); }

using ContainerParser = OSStatus (*)(const toolbox::files::ByteReader&, toolbox::files::AudioFileModel*);

inline void parseContainer(ContainerParser parse, const uint8_t* data, size_t size)
{
    MemoryBytes bytes{data, size};
    toolbox::files::ByteReader reader(&bytes, readMemory, sizeOfMemory);
    toolbox::files::AudioFileModel model;
    if (parse(reader, &model) != 0)
        return;
    std::vector<uint8_t> packet;
    const uint64_t count = std::min<uint64_t>(model.packetCount(), 100000);
    for (uint64_t i = 0; i < count; i++) {
        const toolbox::files::PacketEntry entry = model.packet(i);
        reader.readVector(entry.offset, entry.bytes, &packet);
    }
}

} // namespace fuzz

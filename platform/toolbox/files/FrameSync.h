#pragma once
// The check that the elementary-stream parsers share: it claims a file of self-framing frames.
#include "platform/toolbox/files/AudioFileModel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolbox::files {

// True when the frames from start look like a stream: the first three frames parse, keep the
// fields in Header::fixed and lie whole before end (the file's size, or where trailing tags
// begin); a shorter stream must end exactly there. first receives the first frame's header.
template <size_t HeaderBytes, class Header>
bool claimFrameStream(const ByteReader& in, SInt64 start, SInt64 end, bool (*readHeader)(const uint8_t*, Header*),
                      Header* first)
{
    const SInt64 size = end;
    SInt64 pos = start;
    unsigned consistent = 0;
    for (; consistent < 3 && pos < size; ++consistent) {
        uint8_t h[HeaderBytes];
        Header a;
        if (in.readAt(pos, h, HeaderBytes) != kAudio_NoError || !readHeader(h, &a) ||
            (consistent && a.fixed != first->fixed) || SInt64(a.frameBytes) > size - pos)
            return false;
        if (!consistent)
            *first = a;
        pos += a.frameBytes;
    }
    return consistent != 0 && (consistent >= 3 || pos == size);
}

} // namespace toolbox::files

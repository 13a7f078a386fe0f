// Reads a file through the caller's callbacks. A short read is the end of the data: nothing here
// ever loops on a callback that delivers no bytes.
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolbox::files {

class ByteReader {
public:
    ByteReader(void* client, AudioFile_ReadProc read, AudioFile_GetSizeProc size);

    // The file length (0 when the callback reports none or a negative one).
    SInt64 size() const { return m_size; }

    // Exactly n bytes at pos: 0, kAudioFileEndOfFileError when the file ends first, or the
    // callback's failure status.
    OSStatus readAt(SInt64 pos, void* buf, size_t n) const;
    // Up to n bytes; *got receives the count.
    OSStatus readSome(SInt64 pos, void* buf, size_t n, size_t* got) const;
    // n bytes at pos into out; refuses sizes beyond the file (never allocates more than it holds).
    OSStatus readVector(SInt64 pos, size_t n, std::vector<uint8_t>* out) const;

private:
    void* m_client;
    AudioFile_ReadProc m_read;
    SInt64 m_size = 0;
};

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

} // namespace toolbox::files

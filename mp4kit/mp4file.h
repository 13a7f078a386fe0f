#pragma once
// The file object: the library's handle on one MP4 file. This header holds its stream, its
// byte and bit I/O and its memory mode, which every atom, property and descriptor reads and
// writes through. The atom tree, the tracks and the path-based accessors join it here.

#include "mp4kit/mp4io.h"

#include <cstdint>

namespace mp4kit::impl {

class MP4File {
public:
    MP4File() = default;
    ~MP4File();
    MP4File(const MP4File&) = delete;
    MP4File& operator=(const MP4File&) = delete;

    // Opens name (UTF-8) in mode 1 read, 2 modify or 3 create; with a callbacks table the
    // stream is the caller's and the file is named "<callbacks>".
    void Open(const char* name, int32_t mode, const MP4IOCallbacks* callbacks = nullptr,
              void* handle = nullptr);

    const char* GetFilename();
    platform::io::File* GetRealFile() { return m_file; }

    // --- byte I/O ---
    uint64_t GetPosition(platform::io::File* file = nullptr);
    void SetPosition(uint64_t pos, platform::io::File* file = nullptr);
    uint64_t GetSize();
    void ReadBytes(uint8_t* buf, uint32_t bufsiz, platform::io::File* file = nullptr);
    void WriteBytes(const uint8_t* buf, uint32_t bufsiz);

    // Big-endian unsigned integers of 1 to 8 bytes, the form of every number in the format.
    uint64_t ReadUInt(uint8_t numBytes);
    void WriteUInt(uint64_t value, uint8_t numBytes);

    // Throws the same error a read of count bytes would, before anything is allocated for
    // them: lets readers refuse a length field that promises more than the file holds.
    void CheckReadable(uint64_t count);

    // --- bit I/O, most significant bit first ---
    uint64_t ReadBits(uint8_t numBits);
    void WriteBits(uint64_t bits, uint8_t numBits);
    // Drops bits left over in a partly read byte.
    void FlushReadBits() { m_numReadBits = 0; }
    uint8_t GetNumWriteBits() const { return m_numWriteBits; }

    // --- serialising into memory ---
    void EnableMemoryBuffer();
    void DisableMemoryBuffer(uint8_t** ppBytes, uint64_t* pNumBytes);
    bool IsMemoryBufferEnabled() const { return m_memoryBuffer != nullptr; }

private:
    platform::io::File* m_file = nullptr;

    uint8_t* m_memoryBuffer = nullptr;
    uint64_t m_memoryBufferPosition = 0;
    uint64_t m_memoryBufferSize = 0;

    uint8_t m_numReadBits = 0;
    uint8_t m_bufReadBits = 0;
    uint8_t m_numWriteBits = 0;
    uint8_t m_bufWriteBits = 0;
};

} // namespace mp4kit::impl

/*
 * Moves bytes, big-endian integers and single bits between the program and either the open File
 * or, while one is enabled, a growing memory buffer. Integer and bit calls go through ReadBytes
 * and WriteBytes, which pick the target, so EnableMemoryBuffer redirects them into memory until
 * DisableMemoryBuffer hands the result over. The buffer takes precedence even over a File passed
 * as an argument. Bits collect in a one-byte holder, so bit writes must fill whole bytes before
 * byte writes follow. Errors are thrown as pointers, which the catcher then owns.
 */
#include "mp4kit/mp4file.h"

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4log.h"

#include <cerrno>
#include <cstring>

namespace mp4kit::impl {

using platform::io::File;

void MP4File::Open(const char* name, int32_t mode, const MP4IOCallbacks* callbacks, void* handle)
{
    MP4KIT_ASSERT(!m_file);
    platform::io::FileProvider* provider = nullptr;
    std::string fileName = name ? name : "";
    // The File takes the provider over and deletes it in its destructor. Without callbacks the
    // pointer stays null and the File makes a standard provider.
    if (callbacks) {
        provider = new platform::io::CallbacksFileProvider(*callbacks, handle);
        fileName = "<callbacks>";
    }
    m_file = new File(fileName, mode, provider);
    if (m_file->open())
        throw new Exception("open(" + fileName + ") failed");
}

// The pointer leads into the File's own name string, so it is good only while that File lives and
// keeps its name.
const char* MP4File::GetFilename()
{
    MP4KIT_ASSERT(m_file);
    return m_file->name().c_str();
}

uint64_t MP4File::GetPosition(File* file)
{
    if (m_memoryBuffer)
        return m_memoryBufferPosition;
    if (!file)
        file = m_file;
    MP4KIT_ASSERT(file);
    return uint64_t(file->position());
}

void MP4File::SetPosition(uint64_t pos, File* file)
{
    if (m_memoryBuffer) {
        // The end itself is refused: in a fresh 4096-byte buffer 4095 is the last position
        // accepted.
        if (pos >= m_memoryBufferSize)
            throw new Exception("position out of range");
        m_memoryBufferPosition = pos;
        return;
    }
    if (!file)
        file = m_file;
    MP4KIT_ASSERT(file);
    if (file->seek(int64_t(pos)))
        throw new PlatformException("seek failed", errno);
}

uint64_t MP4File::GetSize()
{
    if (m_memoryBuffer)
        return m_memoryBufferSize;
    File* file = m_file;
    MP4KIT_ASSERT(file);
    return uint64_t(file->size());
}

void MP4File::ReadBytes(uint8_t* buf, uint32_t bufsiz, File* file)
{
    if (bufsiz == 0)
        return;
    MP4KIT_ASSERT(buf);
    // Bits still held in m_bufReadBits stay there, and the bytes returned come from after the byte
    // those bits belong to. This is logged but does not stop the read.
    if (m_numReadBits > 0)
        log.errorf("Warning: %s", "m_numReadBits > 0");

    if (m_memoryBuffer) {
        if (m_memoryBufferPosition + bufsiz > m_memoryBufferSize)
            throw new Exception("not enough bytes, reached end-of-memory");
        memcpy(buf, &m_memoryBuffer[m_memoryBufferPosition], bufsiz);
        m_memoryBufferPosition += bufsiz;
        return;
    }

    if (!file)
        file = m_file;
    MP4KIT_ASSERT(file);
    File::Size nin;
    if (file->read(buf, bufsiz, nin))
        throw new PlatformException("read failed", errno);
    // The provider may succeed with fewer bytes than asked, so a short count has to be turned into
    // an error here.
    if (nin != File::Size(bufsiz))
        throw new Exception("not enough bytes, reached end-of-file");
}

uint64_t MP4File::ReadUInt(uint8_t numBytes)
{
    MP4KIT_ASSERT(numBytes >= 1 && numBytes <= 8);
    uint8_t buf[8];
    ReadBytes(buf, numBytes);
    uint64_t value = 0;
    // The first byte ends up highest: bytes 01 02 give 1, then (1 << 8) | 2 = 258.
    for (uint8_t i = 0; i < numBytes; i++)
        value = (value << 8) | buf[i];
    return value;
}

void MP4File::WriteUInt(uint64_t value, uint8_t numBytes)
{
    MP4KIT_ASSERT(numBytes >= 1 && numBytes <= 8);
    uint8_t buf[8];
    // Highest byte first: 258 in 3 bytes uses shifts 16, 8, 0 and gives 00 01 02. Bits of value
    // above numBytes are dropped.
    for (uint8_t i = 0; i < numBytes; i++)
        buf[i] = uint8_t(value >> (8 * (numBytes - 1 - i)));
    WriteBytes(buf, numBytes);
}

// Tests that count bytes remain without reading or moving the position, so a caller can reject a
// claimed length before acting on it.
void MP4File::CheckReadable(uint64_t count)
{
    if (m_memoryBuffer) {
        if (count > m_memoryBufferSize - m_memoryBufferPosition)
            throw new Exception("not enough bytes, reached end-of-memory");
        return;
    }
    File* file = m_file;
    MP4KIT_ASSERT(file);
    uint64_t size = uint64_t(file->size());
    uint64_t pos = uint64_t(file->position());
    // A truncate can leave pos beyond size, so that is tested before the subtraction, which would
    // wrap. With size 100 and pos 90, a count of 10 passes and 11 throws.
    if (pos > size || count > size - pos)
        throw new Exception("not enough bytes, reached end-of-file");
}

void MP4File::WriteBytes(const uint8_t* buf, uint32_t bufsiz)
{
    // Bytes must not land in the middle of an unfinished bit byte. A count of 8 passes because
    // WriteBits sends its full byte before resetting the count.
    MP4KIT_ASSERT(m_numWriteBits == 0 || m_numWriteBits >= 8);
    if (!buf || bufsiz == 0)
        return;

    if (m_memoryBuffer) {
        // Grow before the buffer is full, not only when it overflows: the position then stays
        // inside the buffer, so a writer can always seek back to where it ended.
        if (m_memoryBufferPosition + bufsiz >= m_memoryBufferSize) {
            // Writing 100 bytes at 4000 of 4096 reaches 4100, so the buffer grows to (4096 + 100)
            // * 2 = 8392. The block may move, which invalidates pointers into the old one.
            uint64_t newSize = (m_memoryBufferSize + bufsiz) * 2;
            m_memoryBuffer = static_cast<uint8_t*>(MP4Realloc(m_memoryBuffer, size_t(newSize)));
            m_memoryBufferSize = newSize;
        }
        memcpy(&m_memoryBuffer[m_memoryBufferPosition], buf, bufsiz);
        m_memoryBufferPosition += bufsiz;
        return;
    }

    File* file = m_file;
    MP4KIT_ASSERT(file);
    File::Size nout;
    if (file->write(buf, bufsiz, nout))
        throw new PlatformException("write failed", errno);
    if (nout != File::Size(bufsiz))
        throw new Exception("not all bytes written");
}

uint64_t MP4File::ReadBits(uint8_t numBits)
{
    MP4KIT_ASSERT(numBits > 0);
    MP4KIT_ASSERT(numBits <= 64);
    uint64_t bits = 0;
    for (uint8_t i = numBits; i > 0; i--) {
        // A new byte is fetched only when the last is used up, so calls can split a byte. Reading
        // 3 bits of 0xA0 gives 5 and leaves 5 bits for the next call.
        if (m_numReadBits == 0) {
            ReadBytes(&m_bufReadBits, 1);
            m_numReadBits = 8;
        }
        bits = (bits << 1) | ((m_bufReadBits >> (--m_numReadBits)) & 1);
    }
    return bits;
}

void MP4File::WriteBits(uint64_t bits, uint8_t numBits)
{
    MP4KIT_ASSERT(numBits <= 64);
    for (uint8_t i = numBits; i > 0; i--) {
        // Bits fill the byte from the top: writing value 5 in 3 bits leaves 0xA0 in the holder and
        // a count of 3, with nothing written yet.
        m_bufWriteBits |= uint8_t(((bits >> (i - 1)) & 1) << (8 - ++m_numWriteBits));
        if (m_numWriteBits == 8) {
            WriteBytes(&m_bufWriteBits, 1);
            m_numWriteBits = 0;
            m_bufWriteBits = 0;
        }
    }
}

void MP4File::EnableMemoryBuffer()
{
    MP4KIT_ASSERT(!m_memoryBuffer);
    m_memoryBuffer = static_cast<uint8_t*>(MP4Malloc(4096));
    m_memoryBufferSize = 4096;
    m_memoryBufferPosition = 0;
}

// With ppBytes the caller receives the block and must free it; without it the block is freed here.
// The length reported is the current position, not the allocated size, so seeking back before this
// call shortens it.
void MP4File::DisableMemoryBuffer(uint8_t** ppBytes, uint64_t* pNumBytes)
{
    MP4KIT_ASSERT(m_memoryBuffer != 0);
    if (ppBytes)
        *ppBytes = m_memoryBuffer;
    else
        MP4Free(m_memoryBuffer);
    if (pNumBytes)
        *pNumBytes = m_memoryBufferPosition;
    m_memoryBuffer = nullptr;
    m_memoryBufferSize = 0;
    m_memoryBufferPosition = 0;
}

} // namespace mp4kit::impl

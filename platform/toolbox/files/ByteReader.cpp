/*
 * Turns the caller's read callback into bounded reads, with readVector resting on readAt and
 * readAt on readSome. Only readVector consults the size fetched at construction; the other two
 * find the end by asking the callback.
 */
#include "platform/toolbox/files/ByteReader.h"

#include <algorithm>

namespace toolbox::files {

ByteReader::ByteReader(void* client, AudioFile_ReadProc read, AudioFile_GetSizeProc size)
    : m_client(client), m_read(read)
{
    if (size)
        m_size = std::max<SInt64>(0, size(client));
}

OSStatus ByteReader::readSome(SInt64 pos, void* buf, size_t n, size_t* got) const
{
    *got = 0;
    if (pos < 0)
        return kAudio_ParamError;
    auto* out = static_cast<uint8_t*>(buf);
    while (*got < n) {
        // The callback counts in 32 bits, so a long read is split: 3 GiB takes at least three
        // calls.
        const UInt32 ask = UInt32(std::min<size_t>(n - *got, 1u << 30));
        UInt32 actual = 0;
        OSStatus status = m_read(m_client, pos + SInt64(*got), ask, out + *got, &actual);
        if (status != kAudio_NoError)
            return status;
        if (actual == 0)
            break;
        *got += std::min(actual, ask);
    }
    return kAudio_NoError;
}

OSStatus ByteReader::readAt(SInt64 pos, void* buf, size_t n) const
{
    size_t got = 0;
    OSStatus status = readSome(pos, buf, n, &got);
    if (status != kAudio_NoError)
        return status;
    return got == n ? kAudio_NoError : kAudioFileEndOfFileError;
}

OSStatus ByteReader::readVector(SInt64 pos, size_t n, std::vector<uint8_t>* out) const
{
    // Subtracting from m_size cannot overflow once pos is in range: with 100 bytes, 20 at 90
    // exceed the 10 left and are refused before allocating.
    if (pos < 0 || pos > m_size || SInt64(n) > m_size - pos)
        return kAudioFileEndOfFileError;
    out->assign(n, 0);
    return readAt(pos, out->data(), n);
}

} // namespace toolbox::files

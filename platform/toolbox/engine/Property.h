// Helpers for property access with the toolbox's size rules.
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace toolbox {

// A fixed-size value: the caller's buffer must hold it; *ioSize becomes its size.
template <class T>
OSStatus putValue(UInt32* ioSize, void* data, const T& value)
{
    if (!ioSize || !data)
        return kAudio_ParamError;
    if (*ioSize < sizeof(T))
        return kAudioConverterErr_BadPropertySizeError;
    std::memcpy(data, &value, sizeof(T));
    *ioSize = sizeof(T);
    return kAudio_NoError;
}

// A variable-size value (bytes, arrays): copies what fits, *ioSize becomes the bytes written.
inline OSStatus putBytes(UInt32* ioSize, void* data, const void* bytes, size_t size)
{
    if (!ioSize || (!data && *ioSize))
        return kAudio_ParamError;
    size_t n = size < *ioSize ? size : *ioSize;
    if (n)
        std::memcpy(data, bytes, n);
    *ioSize = UInt32(n);
    return kAudio_NoError;
}

template <class T>
OSStatus putArray(UInt32* ioSize, void* data, const std::vector<T>& values)
{
    // Whole elements only.
    if (ioSize)
        *ioSize -= *ioSize % sizeof(T);
    return putBytes(ioSize, data, values.data(), values.size() * sizeof(T));
}

// A fixed-size value set by the caller: the size must match exactly.
template <class T>
OSStatus takeValue(UInt32 size, const void* data, T* value)
{
    if (!data)
        return kAudio_ParamError;
    if (size != sizeof(T))
        return kAudioConverterErr_BadPropertySizeError;
    std::memcpy(value, data, sizeof(T));
    return kAudio_NoError;
}

inline OSStatus putInfo(UInt32* size, bool* writable, UInt32 valueSize, bool canWrite)
{
    if (size)
        *size = valueSize;
    if (writable)
        *writable = canWrite;
    return kAudio_NoError;
}

// Byte size of a channel layout record with n descriptions (the header alone counts one).
inline UInt32 channelLayoutSize(UInt32 descriptions)
{
    return UInt32(offsetof(AudioChannelLayout, mChannelDescriptions) +
                  sizeof(AudioChannelDescription) * (descriptions ? descriptions : 1));
}

// Checks a layout record passed to a set call: at least the header, and every description it
// announces. Returns the tag, or UseChannelDescriptions/UseChannelBitmap as stored.
inline OSStatus takeChannelLayout(UInt32 size, const void* data, AudioChannelLayout* header)
{
    if (!data)
        return kAudio_ParamError;
    const UInt32 headerSize = offsetof(AudioChannelLayout, mChannelDescriptions);
    if (size < headerSize)
        return kAudioConverterErr_BadPropertySizeError;
    std::memcpy(header, data, headerSize);
    if (size < headerSize + uint64_t(header->mNumberChannelDescriptions) * sizeof(AudioChannelDescription))
        return kAudioConverterErr_BadPropertySizeError;
    return kAudio_NoError;
}

// A layout holding only a tag (no bitmap, no descriptions), 32 bytes.
inline OSStatus putChannelLayoutTag(UInt32* ioSize, void* data, AudioChannelLayoutTag tag)
{
    AudioChannelLayout layout{};
    layout.mChannelLayoutTag = tag;
    return putValue(ioSize, data, layout);
}

} // namespace toolbox

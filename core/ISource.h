// The pull interface of every source and filter of the audio path.
//
// Streams are linear PCM, interleaved, little-endian (see SampleUtils.h for the layouts).
// Lengths and positions are frame counts; kUnknownLength means the source has no length.
#pragma once

#include "core/ChannelLabels.h"
#include "platform/toolbox/api/AudioToolboxTypes.h"

#include <cstddef>
#include <cstdint>

constexpr uint64_t kUnknownLength = ~uint64_t(0);

class ISource {
public:
    virtual ~ISource() = default;
    // Total frames, or kUnknownLength.
    virtual uint64_t length() = 0;
    // The stream format; the reference stays valid and unchanged for the object's lifetime.
    virtual const AudioStreamBasicDescription& getSampleFormat() = 0;
    // The channel layout, or null when the stream has none (never an empty list).
    virtual const ChannelLabels* getChannels() = 0;
    // Frames delivered since the start (after a seek: the frame sought to plus those since).
    virtual uint64_t getPosition() = 0;
    // Writes up to nframes frames into buffer (nframes * mBytesPerFrame bytes) and returns the
    // count; 0 is the end of the stream, a shorter count is not.
    virtual size_t readSamples(void* buffer, size_t nframes) = 0;
};

class ISeekableSource : public ISource {
public:
    // True when the source can reposition to any frame, backwards too.
    virtual bool isSeekable() = 0;
    // The next readSamples starts at frame.
    virtual void seekTo(int64_t frame) = 0;
};

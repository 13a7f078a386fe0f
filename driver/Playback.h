// --play: the process-wide sound device and the sink that feeds it.
#pragma once

#include "core/ISink.h"
#include "platform/toolbox/api/AudioToolboxTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

// Plays pipeline PCM. Tracks of one format and channel mask follow each other on the open
// device; another format waits until the audio before it has played, then reopens the device.
class PlaybackSink : public ISink {
public:
    PlaybackSink(const AudioStreamBasicDescription& format, uint32_t channelMask);
    void writeSamples(const void* data, size_t nbytes, size_t nframes) override;

private:
    AudioStreamBasicDescription m_format;
};

// The WAVE channel mask for a source of channels channels without a layout (0 for more than 8).
uint32_t defaultChannelMask(unsigned channels);

// Waits until everything handed to the device has played, then closes it.
void finishPlayback();

/*
 * Feeds decoded PCM to one sound device shared by the whole process. Creating a sink opens the
 * device for its format and channel mask, or leaves it open when both match, so such tracks follow
 * each other without a reopen. Writing packs integer samples into the layout the device was opened
 * with. A sink does not close the device, so finishPlayback has to be called after the last one.
 */
#include "driver/Playback.h"

#include "core/SampleUtils.h"
#include "platform/audioout/AudioOutput.h"

#include <cstring>
#include <stdexcept>

namespace {

struct PlaybackDevice {
    platform::AudioOutput output;
    AudioStreamBasicDescription format{};
    uint32_t channelMask = 0;
    bool open = false;
};

PlaybackDevice& device()
{
    static PlaybackDevice instance;
    return instance;
}

platform::AudioSampleType sampleType(const AudioStreamBasicDescription& format)
{
    if (format.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (format.mBitsPerChannel == 32)
            return platform::AudioSampleType::Float32;
        if (format.mBitsPerChannel == 64)
            return platform::AudioSampleType::Float64;
        throw std::runtime_error("WaveOut: unsupported sample format");
    }
    // Rounds up to whole bytes, so 20 bits gives (20 + 7) / 8 = 3 and plays as Int24.
    unsigned bytes = (format.mBitsPerChannel + 7) / 8;
    switch (bytes) {
    case 1: return platform::AudioSampleType::UInt8;
    case 2: return platform::AudioSampleType::Int16;
    case 3: return platform::AudioSampleType::Int24;
    default: return platform::AudioSampleType::Int32;
    }
}

void openDevice(const AudioStreamBasicDescription& format, uint32_t channelMask)
{
    PlaybackDevice& dev = device();
    if (dev.open && std::memcmp(&dev.format, &format, sizeof format) == 0 && dev.channelMask == channelMask)
        return;
    // Also marks the device closed, so if a step below throws, the next sink tries a fresh open.
    finishPlayback();
    platform::AudioOutputFormat outputFormat;
    outputFormat.sampleType = sampleType(format);
    outputFormat.channels = format.mChannelsPerFrame;
    outputFormat.rate = uint32_t(format.mSampleRate);
    outputFormat.channelMask = channelMask;
    try {
        dev.output.open(outputFormat);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("WaveOut: ") + e.what());
    }
    dev.format = format;
    dev.channelMask = channelMask;
    dev.open = true;
}

} // namespace

uint32_t defaultChannelMask(unsigned channels)
{
    // The entry for n channels has n bits set, for example 0x33 with four bits for 4 channels.
    static const uint32_t kMasks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels >= 1 && channels <= 8 ? kMasks[channels - 1] : 0;
}

PlaybackSink::PlaybackSink(const AudioStreamBasicDescription& format, uint32_t channelMask) : m_format(format)
{
    openDevice(format, channelMask);
}

void PlaybackSink::writeSamples(const void* data, size_t nbytes, size_t nframes)
{
    unsigned channels = m_format.mChannelsPerFrame;
    unsigned bits = m_format.mBitsPerChannel;
    void* bytes = const_cast<void*>(data); // a sink may rewrite its input in place
    if (!(m_format.mFormatFlags & kAudioFormatFlagIsFloat)) {
        if (bits <= 8) {
            // Signed to unsigned 8-bit: flip the top bit of each container's top byte.
            uint8_t* p = static_cast<uint8_t*>(bytes);
            // The index relies on 4-byte containers, so this has to run before pack closes them
            // up.
            for (size_t i = 0; i < nframes * channels; ++i)
                p[i * 4 + 3] ^= 0x80;
        }
        // 16-bit stereo with 8 bytes per frame shrinks from 4 bytes a sample to 2; nbytes goes by
        // address because the write needs the packed size.
        util::pack(bytes, &nbytes, m_format.mBytesPerFrame / channels, (bits + 7) / 8);
    }
    try {
        device().output.write(bytes, nbytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("WaveOut: ") + e.what());
    }
}

void finishPlayback()
{
    PlaybackDevice& dev = device();
    if (!dev.open)
        return;
    dev.open = false;
    dev.format = {};
    dev.channelMask = 0;
    // A failed drain is swallowed so that the close below is still reached.
    try {
        dev.output.drain();
    } catch (...) {
    }
    dev.output.close();
}

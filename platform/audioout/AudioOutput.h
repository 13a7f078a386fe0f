// Blocking playback through the system's default sound device. Samples are interleaved and
// packed little-endian: unsigned 8-bit, signed 16-, 24- (three bytes) or 32-bit integers, or
// 32- or 64-bit floats. write() returns once the device has taken every byte; drain() waits
// until everything written has been played. Failures throw AudioOutputError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

struct _snd_pcm; // the sound system's device handle

namespace platform {

enum class AudioSampleType { UInt8, Int16, Int24, Int32, Float32, Float64 };

struct AudioOutputFormat {
    AudioSampleType sampleType = AudioSampleType::Int16;
    uint32_t channels = 2;
    uint32_t rate = 44100;
    // WAVE speaker positions of the channels (bit 0 front left, 1 front right, 2 front
    // centre, ...); 0 = leave the order to the device. Used only when it names every channel.
    uint32_t channelMask = 0;
};

uint32_t bytesPerSample(AudioSampleType type);

class AudioOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioOutput {
public:
    AudioOutput() = default;
    ~AudioOutput(); // closes; audio not yet played is dropped
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Opens the device for the format (closing it first when open). device names the output
    // as the sound system knows it; normally "default".
    void open(const AudioOutputFormat& format, const std::string& device = "default");
    bool isOpen() const { return m_pcm != nullptr; }
    const AudioOutputFormat& format() const { return m_format; }

    // Plays bytes, a whole number of frames; blocks until the device has taken them all.
    void write(const void* data, size_t bytes);
    // Waits until every frame written has been played; the device stays open for more.
    void drain();
    // Closes the device; frames not yet played are dropped.
    void close();

private:
    ::_snd_pcm* m_pcm = nullptr;
    AudioOutputFormat m_format;
    size_t m_frameBytes = 0;
};

} // namespace platform

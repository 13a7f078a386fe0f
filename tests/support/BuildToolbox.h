// Shared pieces of the tests that encode through the toolbox: the toolbox found in the build
// tree, a generated PCM source, a sink that collects what it is given, and ffmpeg's decode.
#pragma once

#include "core/ISource.h"
#include "core/ISink.h"
#include "platform/system/LibrarySearchPath.h"
#include "platform/system/Module.h"
#include "platform/toolbox/api/AudioToolbox.h"
#include "tests/support/Scratch.h"
#include "tests/support/Shell.h"
#include "tests/support/Tones.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// Points the library search path at the build's toolbox and registers its HE-AAC encoder, as
// start-up does.
inline void useBuildToolbox()
{
    static bool registered = [] {
        platform::setLibrarySearchPath({LORV_BUILD_DIR "/QTfiles"});
        platform::ModuleHandle module = platform::loadModule("CoreAudioToolbox.dll");
        auto factory = reinterpret_cast<AudioComponentFactoryFunction>(
            platform::moduleSymbol(module, "ACMP4AACHighEfficiencyEncoderFactory"));
        AudioComponentDescription cd = {::fourcc("aenc"), ::fourcc("aach"), 0, 0, 0};
        return factory &&
               AudioComponentRegister(&cd, __CFStringMakeConstantString("MPEG4 High Efficiency AAC Encoder"),
                                      0, factory) != nullptr;
    }();
    (void)registered;
}

// Interleaved float32 sines, one frequency per channel.
class SineSource : public ISource {
public:
    SineSource(double rate, unsigned channels, uint64_t frames, double amplitude = 0.5)
        : m_frames(frames), m_amplitude(amplitude)
    {
        m_asbd = {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                  4 * channels, 1, 4 * channels, channels, 32, 0};
    }
    uint64_t length() override { return m_frames; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return nullptr; }
    uint64_t getPosition() override { return m_pos; }
    size_t readSamples(void* buffer, size_t n) override
    {
        n = std::min<uint64_t>(n, m_frames - m_pos);
        float* out = static_cast<float*>(buffer);
        unsigned ch = m_asbd.mChannelsPerFrame;
        for (size_t i = 0; i < n; ++i, ++m_pos)
            for (unsigned c = 0; c < ch; ++c)
                out[i * ch + c] = sineSample(m_asbd.mSampleRate, c, m_pos, m_amplitude);
        return n;
    }
    static float sample(double rate, unsigned c, uint64_t pos, double amplitude = 0.5)
    {
        return sineSample(rate, c, pos, amplitude);
    }

private:
    AudioStreamBasicDescription m_asbd;
    uint64_t m_frames, m_pos = 0;
    double m_amplitude;
};

struct CollectingSink : ISink {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<size_t> frames;
    void writeSamples(const void* data, size_t nbytes, size_t nframes) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        packets.emplace_back(p, p + nbytes);
        frames.push_back(nframes);
    }
};

// Decodes a file with ffmpeg to interleaved float32 at its own rate and channel count.
inline std::vector<float> ffmpegDecode(const std::string& path)
{
    std::string raw = capture("ffmpeg -v error -i '" + path + "' -f f32le -");
    std::vector<float> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    return samples;
}

} // namespace testsupport

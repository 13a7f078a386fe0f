// Levels of a stage's output as sox measures them: the output is written to a WAV file and
// "sox FILE -n stats" is read back.
#pragma once

#include "core/ISource.h"
#include "core/WaveSink.h"
#include "core/WaveSource.h"
#include "tests/support/Shell.h"
#include "tests/support/WaveTestSupport.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Writes everything src delivers to path as a WAV file of src's format; returns the frames.
inline uint64_t writeWave(ISource& src, const std::string& path)
{
    const AudioStreamBasicDescription& asbd = src.getSampleFormat();
    uint64_t frames = 0;
    {
        WaveSink sink(openFile(path, "wb"), ~uint64_t(0), asbd, 0);
        std::vector<uint8_t> buf(4096 * asbd.mBytesPerFrame);
        while (size_t n = src.readSamples(buf.data(), 4096)) {
            sink.writeSamples(buf.data(), n * asbd.mBytesPerFrame, n);
            frames += n;
        }
        sink.finish();
    }
    return frames;
}

inline std::shared_ptr<WaveSource> openWave(const std::string& path)
{
    return std::make_shared<WaveSource>(openFile(path, "rb"), false);
}

// A value of the "Overall" column of sox's stats ("Pk lev dB", "RMS lev dB", "Samples read").
inline double soxStat(const std::string& path, const std::string& name,
                      const std::string& effects = "")
{
    const std::string text =
        capture("sox " + quote(path) + " -n " + effects + " stats 2>&1");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name, 0) == 0)
            return std::strtod(line.c_str() + name.size(), nullptr);
    ADD_FAILURE() << "no " << name << " in:\n" << text;
    return 0;
}

} // namespace testsupport

// Shared pieces of the MP4 source tests: the build's toolbox, fixtures made by ffmpeg, and
// reading a whole source or an ffmpeg decode into memory.
#pragma once

#include "core/StringUtils.h"
#include "input/MP4Source.h"
#include "mp4kit/mp4log.h"
#include "platform/system/LibrarySearchPath.h"
#include "tests/support/Files.h"
#include "tests/support/Scratch.h"
#include "tests/support/Shell.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mp4sourcetest {

inline void useBuildToolbox()
{
    static bool done = [] {
        platform::setLibrarySearchPath({LORV_BUILD_DIR "/QTfiles"});
        // The program silences the library's log at start-up; so do the tests.
        mp4kit::impl::log.setVerbosity(0);
        return true;
    }();
    (void)done;
}

// Runs ffmpeg quietly with the arguments; true when it succeeded.
inline bool ffmpeg(const std::string& args)
{
    return testsupport::run("ffmpeg -nostdin -loglevel error -y " + args) == 0;
}

// A sine of the given length in seconds at rate, in ch channels, as lavfi input arguments.
inline std::string sineInput(double seconds, unsigned rate = 44100, unsigned ch = 2)
{
    return util::format("-f lavfi -i \"sine=frequency=440:duration=%g:sample_rate=%u\" -ac %u", seconds,
                        rate, ch);
}

inline std::shared_ptr<MP4Source> openSource(const std::string& path)
{
    useBuildToolbox();
    return std::make_shared<MP4Source>(testsupport::openFile(path, "rb"));
}

// The error text of opening path, or "(opened)".
inline std::string openError(const std::string& path)
{
    try {
        openSource(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(opened)";
}

// Every remaining frame of the source, as read in blocks of `block` frames.
inline std::vector<uint8_t> readAll(ISource& src, size_t block = 4096)
{
    const size_t width = src.getSampleFormat().mBytesPerFrame;
    std::vector<uint8_t> out, buf(block * width);
    for (;;) {
        size_t n = src.readSamples(buf.data(), block);
        if (n == 0)
            break;
        out.insert(out.end(), buf.begin(), buf.begin() + n * width);
    }
    return out;
}

inline std::vector<float> asFloats(const std::vector<uint8_t>& bytes)
{
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

inline std::vector<int32_t> asInts(const std::vector<uint8_t>& bytes)
{
    std::vector<int32_t> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// ffmpeg's decode of the file as raw interleaved samples of the given raw format ("f32le", "s32le").
inline std::vector<uint8_t> ffmpegDecodeTo(const testsupport::ScratchDir& dir, const std::string& path,
                                           const char* format, const char* extra = "")
{
    const std::string out = dir.file("decoded.raw");
    if (!ffmpeg(std::string(extra) + " -i " + testsupport::quote(path) + " -f " + format + " " +
                testsupport::quote(out)))
        return {};
    return testsupport::readBytes(out);
}

// ffprobe's count of the stream's frames after the file's own trimming.
inline uint64_t probeDurationTs(const std::string& path)
{
    std::string out = testsupport::capture(
        "ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 " + testsupport::quote(path));
    return std::strtoull(out.c_str(), nullptr, 10);
}

// Mean absolute difference over the frames both hold.
inline double meanAbsDiff(const std::vector<float>& a, const std::vector<float>& b)
{
    size_t n = std::min(a.size(), b.size());
    if (n == 0)
        return 1.0;
    double sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += std::fabs(double(a[i]) - double(b[i]));
    return sum / double(n);
}

} // namespace mp4sourcetest

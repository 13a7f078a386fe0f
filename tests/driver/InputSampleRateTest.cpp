// An input whose header gives an absurd sample rate is refused, with its name, before anything
// is built on it: no crash in the resampler, no output that grows without end.

#include "tests/driver/GeneratedAudio.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Rewrites the rate of a CAF file's description chunk, the first chunk after the file header.
void setCafRate(const fs::path& path, double rate)
{
    std::string bytes = readText(path);
    ASSERT_GE(bytes.size(), 28u);
    ASSERT_EQ(bytes.substr(8, 4), "desc");
    uint64_t bits;
    std::memcpy(&bits, &rate, 8);
    for (int i = 0; i < 8; ++i)
        bytes[20 + i] = char(bits >> (56 - 8 * i));
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(InputSampleRate, RatesBelowOneHertzAreRefusedWithTheFileNamed)
{
    REQUIRE_TOOLS("sox", "ffmpeg");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 44100 -c 2 -b 16", "synth 0.05 sine 440");
    ASSERT_EQ(runShell(dir, "ffmpeg -v error -i in.wav -c:a pcm_s16le x.caf").code, 0);
    for (double rate : {1e-300, 0.001, 0.5}) {
        setCafRate(dir.path() / "x.caf", rate);
        for (const char* mode : {"x.caf -o o.m4a", "-D -r 44100 x.caf -o o.wav", "--peak -r 44100 x.caf"}) {
            SCOPED_TRACE(std::to_string(rate) + " " + mode);
            const auto started = std::chrono::steady_clock::now();
            Result r = runShell(dir, "timeout -k 5 30 " + lorv() + " " + mode);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_NE(r.err.find("ERROR: x.caf: sample rate out of range: "), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir.path() / "o.m4a"));
            EXPECT_FALSE(fs::exists(dir.path() / "o.wav"));
        }
    }
    // The lowest rate taken is 1 Hz.
    setCafRate(dir.path() / "x.caf", 1.0);
    Result r = runLorv(dir, "-D x.caf -o o.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    Result probe = runShell(dir, "ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 o.wav");
    EXPECT_EQ(probe.out, "1\n");
}

} // namespace

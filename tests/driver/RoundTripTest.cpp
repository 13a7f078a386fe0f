// The program reads back what it writes: each output container is decoded with the program's own
// decode mode and with ffmpeg, and the results are compared with the input and with each other.

#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace testsupport;

namespace {

constexpr size_t kInputFrames = 3 * 44100;

// Both channels, interleaved, as ffmpeg decodes the file.
std::vector<float> pcm(const ScratchDir& dir, const std::string& name)
{
    std::string raw = name + ".f32";
    Result r = runShell(dir, "ffmpeg -v error -y -i " + name + " -map 0:a -ac 2 -f f32le " + raw);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string bytes = readText(dir.path() / raw);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

std::string s16(const ScratchDir& dir, const std::string& name)
{
    Result r = runShell(dir, "ffmpeg -v error -y -i " + name + " -map 0:a -f s16le " + name + ".s16");
    EXPECT_EQ(r.code, 0) << r.err;
    return readText(dir.path() / (name + ".s16"));
}

size_t frameCount(const ScratchDir& dir, const std::string& name)
{
    Result r = runShell(dir, "soxi -s " + name + " 2>/dev/null");
    EXPECT_EQ(r.code, 0) << r.err;
    return std::strtoull(r.out.c_str(), nullptr, 10);
}

// The shift of decoded against reference (left channel) that correlates best, searched both ways.
int bestLag(const std::vector<float>& reference, const std::vector<float>& decoded, int maxLag)
{
    int best = 0;
    double bestScore = -2;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double dot = 0, energy = 0;
        for (size_t i = 8192; i + 8192 < reference.size() / 2; i += 3) {
            long j = static_cast<long>(i) + lag;
            if (j < 0 || static_cast<size_t>(j) >= decoded.size() / 2)
                continue;
            dot += reference[2 * i] * decoded[2 * j];
            energy += decoded[2 * j] * decoded[2 * j];
        }
        double score = energy > 0 ? dot / std::sqrt(energy) : -1;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// The largest difference between a's frames and b's frames from `skip` on, over `frames` frames.
double maxDifference(const std::vector<float>& a, const std::vector<float>& b, size_t skip, size_t frames)
{
    double worst = 0;
    for (size_t i = 0; i < 2 * frames && i < a.size() && 2 * skip + i < b.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[2 * skip + i])));
    return worst;
}

struct Case {
    const char* label;
    const char* options;
    const char* output;
    bool gapless;    // the container carries priming and length, so decoding trims to the input
    bool lossless;
    int ffmpegLead;  // frames ffmpeg's decode lags the input by: it ignores CAF's trim, and its
                     // SBR decoder adds a delay of its own
    double ffmpegSteps; // largest difference from ffmpeg's decode in 16-bit steps; 0: not compared
                        // (SBR rebuilds the high band from noise, so two HE decoders differ)
};

const Case kCases[] = {
    {"m4a-lc-mode0", "--gapless-mode 0", "g0.m4a", true, false, 0, 3},
    {"m4a-lc-mode1", "--gapless-mode 1", "g1.m4a", true, false, 0, 3},
    {"m4a-lc-mode2", "--gapless-mode 2", "g2.m4a", true, false, 0, 3},
    {"m4a-he", "--he", "he.m4a", true, false, 962, 0},
    {"m4a-he-mode1", "--he --gapless-mode 1", "he1.m4a", true, false, 962, 0},
    {"m4a-alac", "-A", "alac.m4a", true, true, 0, 0.01},
    {"caf-lc", "--caf", "lc.caf", true, false, 2112, 3},
    {"caf-he", "--he --caf", "he.caf", true, false, 2 * 2112 + 962, 0},
    {"caf-alac", "--caf -A", "alac.caf", true, true, 0, 0.01},
    {"adts-lc", "--adts", "lc.aac", false, false, 2112, 3},
};

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, OwnDecodeKeepsLengthAndAlignmentAndAgreesWithFfmpeg)
{
    REQUIRE_TOOLS("sox", "soxi", "ffmpeg", "AtomicParsley");
    const Case& c = GetParam();
    ScratchDir dir;
    // A sweep on the left and noise on the right: the sweep's correlation peak is sharp.
    Result made = runShell(dir, "sox -n -r 44100 -c 2 -b 16 in.wav synth 3 sine 100-8000 pinknoise gain -6");
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_EQ(frameCount(dir, "in.wav"), kInputFrames);

    Result encoded = runLorv(dir, std::string(c.options) + " in.wav -o " + c.output);
    ASSERT_EQ(encoded.code, 0) << encoded.err;
    std::string own = std::string(c.output) + ".wav";
    Result decoded = runLorv(dir, std::string("-D ") + c.output + " -o " + own);
    ASSERT_EQ(decoded.code, 0) << decoded.err;

    std::vector<float> input = pcm(dir, "in.wav");
    std::vector<float> mine = pcm(dir, own);
    std::vector<float> theirs = pcm(dir, c.output);
    if (c.gapless) {
        EXPECT_EQ(frameCount(dir, own), kInputFrames);
        EXPECT_EQ(bestLag(input, mine, 3000), 0);
    }
    if (c.lossless) {
        EXPECT_TRUE(s16(dir, own) == s16(dir, "in.wav"));
    }
    // ffmpeg is the independent reader: its decode must line up where expected, and where it
    // trims as the program does, two AAC decoders agree to within a few 16-bit steps.
    EXPECT_EQ(bestLag(input, theirs, 6000), c.ffmpegLead);
    if (c.gapless) {
        if (c.ffmpegSteps > 0) {
            EXPECT_LE(maxDifference(mine, theirs, c.ffmpegLead, kInputFrames), c.ffmpegSteps / 32768);
        }
    } else {
        // Without a trim both decodes keep the priming, and match from the first frame.
        EXPECT_EQ(frameCount(dir, own), theirs.size() / 2);
        EXPECT_EQ(bestLag(input, mine, 3000), c.ffmpegLead);
        EXPECT_LE(maxDifference(mine, theirs, 0, mine.size() / 2), c.ffmpegSteps / 32768);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.label;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(RoundTripTags, ReencodingOwnM4AKeepsTheTitleAndTheLength)
{
    REQUIRE_TOOLS("sox", "soxi", "ffmpeg", "AtomicParsley");
    ScratchDir dir;
    ASSERT_EQ(runShell(dir, "sox -n -r 44100 -c 2 -b 16 in.wav synth 2 sine 440").code, 0);
    // The second pass keeps the first's codec; ALAC through two passes stays bit-exact.
    for (std::string mode : {"", "--he ", "-A "}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(runLorv(dir, mode + "--title 'Carried Over' in.wav -o x.m4a").code, 0);
        Result again = runLorv(dir, mode + "x.m4a -o y.m4a");
        ASSERT_EQ(again.code, 0) << again.err;
        Result items = runShell(dir, "AtomicParsley y.m4a -t");
        EXPECT_NE(items.out.find("Carried Over"), std::string::npos) << items.out;
        // The second pass reads gapless M4A, so it must not grow the audio by the first's priming.
        ASSERT_EQ(runLorv(dir, "-D y.m4a -o y.wav").code, 0);
        EXPECT_EQ(frameCount(dir, "y.wav"), 2 * 44100u);
        if (mode == "-A ") {
            EXPECT_TRUE(s16(dir, "y.m4a") == s16(dir, "in.wav"));
        }
    }
}

} // namespace

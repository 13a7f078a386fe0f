// AAC inputs made by another encoder and remuxed into M4A by ffmpeg: HE-AAC whose SBR
// and parametric stereo are signalled only inside the stream, and a configuration cut short.
// Each decodes to what ffmpeg's decoder makes of it: the same channels, rate and length.

#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

using namespace testsupport;

namespace {

struct Decoded {
    unsigned channels = 0;
    unsigned rate = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// What ffmpeg reads from a file (its own decode, or our WAV).
Decoded ffmpegDecode(const ScratchDir& dir, const std::string& name)
{
    Decoded d;
    Result probe = runShell(dir, "ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate -of csv=p=0 " + name);
    EXPECT_EQ(probe.code, 0) << probe.err;
    std::sscanf(probe.out.c_str(), "%u,%u", &d.rate, &d.channels);  // ffprobe's field order
    Result r = runShell(dir, "ffmpeg -v error -y -i " + name + " -f f32le -c:a pcm_f32le " + name + ".f32");
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string bytes = readText(dir.path() / (name + ".f32"));
    d.samples.resize(bytes.size() / 4);
    std::memcpy(d.samples.data(), bytes.data(), d.samples.size() * 4);
    return d;
}

// Root-mean-square difference of the two channels of a stereo decode, over its middle half.
double channelDifference(const Decoded& d)
{
    double sum = 0;
    const size_t n = d.frames();
    for (size_t i = n / 4; i < 3 * n / 4; ++i) {
        const double x = d.samples[2 * i] - d.samples[2 * i + 1];
        sum += x * x;
    }
    return std::sqrt(sum / double(n / 2 + 1));
}

// Stereo material whose channels differ: a tone each, over pink noise.
void makeStereo(const ScratchDir& dir, unsigned rate, const std::string& name)
{
    Result r = runShell(dir, "sox -n -r " + std::to_string(rate) + " -c 2 -b 16 " + name +
                                 " synth 4 sine 440 sine 1250 synth 4 pinknoise mix gain -8");
    ASSERT_EQ(r.code, 0) << r.err;
}

struct ForeignCase {
    const char* name;
    const char* encoder;  // aac-enc arguments
    bool surround;        // 5.1 at 48 kHz, else stereo at 44.1 kHz
    bool remux;           // copied into M4A by ffmpeg
};

class ForeignAac : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignAac, DecodesToFfmpegsChannelsRateAndLength)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "aac-enc");
    const ForeignCase fc = GetParam();
    ScratchDir dir;
    if (fc.surround) {
        Result r = runShell(dir, "sox -n -r 48000 -c 6 -b 16 in.wav synth 4 sine 300 sine 500 sine 700 sine 900 "
                                 "sine 1100 sine 60 gain -10");
        ASSERT_EQ(r.code, 0) << r.err;
    } else {
        makeStereo(dir, 44100, "in.wav");
    }
    Result enc = runShell(dir, std::string("aac-enc ") + fc.encoder + " in.wav in.aac");
    ASSERT_EQ(enc.code, 0) << enc.err;
    std::string input = "in.aac";
    if (fc.remux) {
        Result mux = runShell(dir, "ffmpeg -v error -y -i in.aac -c copy in.m4a");
        ASSERT_EQ(mux.code, 0) << mux.err;
        input = "in.m4a";
    }
    Result dec = runLorv(dir, "--silent -D -o out.wav " + input);
    ASSERT_EQ(dec.code, 0) << dec.err;
    const Decoded ours = ffmpegDecode(dir, "out.wav");
    const Decoded theirs = ffmpegDecode(dir, input);
    EXPECT_EQ(ours.channels, theirs.channels);
    EXPECT_EQ(ours.rate, theirs.rate);
    // Without gapless data both keep the priming and padding, give or take a packet.
    EXPECT_NEAR(double(ours.frames()), double(theirs.frames()), 2048.0);
    EXPECT_GT(ours.frames(), 4 * ours.rate);
    if (!fc.surround) {
        ASSERT_EQ(ours.channels, 2u);
        EXPECT_GT(channelDifference(ours), 0.02) << "the two channels came out alike";
    }
    if (!fc.remux)
        return;
    // Seeking counts in output frames: --start 2 leaves the same audio, two seconds shorter.
    Result cut = runLorv(dir, "--silent -D --start 2 -o cut.wav " + input);
    ASSERT_EQ(cut.code, 0) << cut.err;
    const Decoded tail = ffmpegDecode(dir, "cut.wav");
    ASSERT_EQ(tail.frames(), ours.frames() - 2 * ours.rate);
    const size_t skip = size_t(2) * ours.rate * ours.channels;
    double error = 0, power = 0;
    for (size_t i = 4096 * ours.channels; i + 4096 * ours.channels < tail.samples.size(); ++i) {
        const double d = tail.samples[i] - ours.samples[skip + i];
        error += d * d;
        power += double(tail.samples[i]) * tail.samples[i];
    }
    EXPECT_LT(error, 0.05 * power) << "the audio after the seek is not the audio at that time";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ForeignAac,
    ::testing::Values(ForeignCase{"ps_adts", "-t 29 -r 32000", false, false},
                      ForeignCase{"sbr_adts", "-t 5", false, false},
                      ForeignCase{"sbr_surround_adts", "-t 5", true, false},
                      ForeignCase{"ps_m4a", "-t 29 -r 32000", false, true},
                      ForeignCase{"sbr_m4a", "-t 5", false, true},
                      ForeignCase{"sbr_surround_m4a", "-t 5", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForeignAacEncode, ParametricStereoInputStaysStereoInAnLcEncode)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "aac-enc");
    ScratchDir dir;
    makeStereo(dir, 44100, "in.wav");
    Result enc = runShell(dir, "aac-enc -t 29 -r 32000 in.wav in.aac");
    ASSERT_EQ(enc.code, 0) << enc.err;
    Result r = runLorv(dir, "--silent -c 128 -o out.m4a in.aac");
    ASSERT_EQ(r.code, 0) << r.err;
    const Decoded out = ffmpegDecode(dir, "out.m4a");
    ASSERT_EQ(out.channels, 2u);
    EXPECT_GT(channelDifference(out), 0.02);
}

TEST(ForeignAacConfig, ConfigurationCutShortReadsTheMissingFieldsAsZero)
{
    // dependsOnCoreCoder set in a two-byte configuration: the 14-bit delay it announces is missing.
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "aac-enc");
    ScratchDir dir;
    makeStereo(dir, 44100, "in.wav");
    Result enc = runLorv(dir, "--silent -c 128 -o in.m4a in.wav");
    ASSERT_EQ(enc.code, 0) << enc.err;
    std::string file = readText(dir.path() / "in.m4a");
    const std::string config("\x05\x80\x80\x80\x02\x12\x10", 7);
    const size_t at = file.find(config);
    ASSERT_NE(at, std::string::npos);
    file[at + 6] = '\x12';
    std::ofstream(dir.file("short.m4b"), std::ios::binary) << file;

    Result dec = runLorv(dir, "-D -o out.wav short.m4b");
    ASSERT_EQ(dec.code, 0) << dec.err;
    EXPECT_NE(dec.err.find("AudioSpecificConfig is truncated"), std::string::npos) << dec.err;
    Result whole = runLorv(dir, "--silent -D -o whole.wav in.m4a");
    ASSERT_EQ(whole.code, 0) << whole.err;
    const Decoded ours = ffmpegDecode(dir, "out.wav");
    EXPECT_EQ(ours.channels, 2u);
    EXPECT_EQ(ours.rate, 44100u);
    EXPECT_EQ(ours.samples, ffmpegDecode(dir, "whole.wav").samples);
}

} // namespace

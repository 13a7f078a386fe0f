// Our AAC decoded by an independent decoder: right rate and channels, and the input back,
// sample-aligned, behind exactly the reported priming.
#include "tests/platform/toolbox/ToolboxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace toolboxtest;

namespace {

// Low-passed noise: broadband enough for an unambiguous correlation peak, and inside the band
// the AAC core codes at every rate used here (SBR only recreates the top).
std::vector<float> lowpassNoise(size_t frames, UInt32 channels, double rate, uint32_t seed)
{
    std::vector<float> out = noise(frames * channels, 0.9f, seed);
    const float a = float(1 - std::exp(-2 * M_PI * 1500 / rate));
    for (int stage = 0; stage < 3; ++stage)
        for (UInt32 c = 0; c < channels; ++c) {
            float y = 0;
            for (size_t i = 0; i < frames; ++i) {
                y += a * (out[i * channels + c] - y);
                out[i * channels + c] = y;
            }
        }
    return out;
}

// The lag in [-range, range] at which decoded frame offset + lag + i best matches input frame i
// (input channel c, decoded channel dc), and the normalised correlation there.
std::pair<int, double> bestLag(const std::vector<float>& input, const std::vector<float>& decoded, UInt32 channels,
                               UInt32 c, UInt32 dc, long offset, int range)
{
    const size_t frames = input.size() / channels;
    int best = 0;
    double bestCorrelation = -2;
    for (int lag = -range; lag <= range; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < frames; ++i) {
            const long j = offset + lag + long(i);
            if (j < 0 || size_t(j) * channels + c >= decoded.size())
                continue;
            const double x = input[i * channels + c], y = decoded[size_t(j) * channels + dc];
            xy += x * y, xx += x * x, yy += y * y;
        }
        const double r = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (r > bestCorrelation)
            bestCorrelation = r, best = lag;
    }
    return {best, bestCorrelation};
}

struct DecodeCase {
    AudioFormatID format;
    double rate;
    UInt32 channels;
    UInt32 bitRate;
    int decodedChannels;  // ADTS cannot rule out parametric stereo, so mono HE-AAC comes out as stereo
    UInt32 decodedCentre; // where the decoder puts our first channel
    // Where the first input frame sits in the decoder's output: the priming (2112 core frames),
    // plus, for HE-AAC, the 962 frames of SBR filterbank delay the independent decoder leaves in.
    long firstFrame;
};

class DecodeByFfmpeg : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeByFfmpeg, GivesTheInputBackAlignedBehindThePriming)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    registerHighEfficiencyEncoder();
    const DecodeCase c = GetParam();
    const size_t frames = size_t(c.rate * 0.75) + 333;
    const std::vector<float> input = lowpassNoise(frames, c.channels, c.rate, 3);
    EncodeResult e = encode(c.format, c.rate, c.channels, input, [&](AudioConverterRef conv) {
        UInt32 mode = kAudioCodecBitRateControlMode_Constant, rate = c.bitRate;
        ASSERT_EQ(AudioConverterSetProperty(conv, kAudioCodecPropertyBitRateControlMode, sizeof mode, &mode), 0);
        ASSERT_EQ(AudioConverterSetProperty(conv, kAudioConverterEncodeBitRate, sizeof rate, &rate), 0);
    });
    ASSERT_EQ(e.status, 0);
    const std::string path = tempPath("decode-" + std::to_string(c.format) + "-" + std::to_string(int(c.rate)) + "-" +
                                      std::to_string(c.channels) + ".aac");
    writeFile(path, toAdts(e.packets, e.asc));
    Decoded d = decodeWithFfmpeg(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rate, int(c.rate));
    ASSERT_EQ(d.channels, c.decodedChannels);
    // Every packet decodes to its full frame count.
    EXPECT_EQ(d.samples.size(), e.packets.size() * e.output.mFramesPerPacket * d.channels);
    std::vector<float> decoded = d.samples;
    if (d.channels != int(c.channels)) {
        decoded.clear();
        for (size_t i = 0; i < d.samples.size(); i += d.channels)
            decoded.push_back(d.samples[i]);
    }
    auto [lag, correlation] = bestLag(input, decoded, c.channels, 0, c.decodedCentre, c.firstFrame, 40);
    EXPECT_EQ(lag, 0);
    EXPECT_GT(correlation, 0.9);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeByFfmpeg,
    ::testing::Values(DecodeCase{kAudioFormatMPEG4AAC, 44100, 2, 192000, 2, 0, 2112},
                      DecodeCase{kAudioFormatMPEG4AAC, 48000, 1, 96000, 1, 0, 2112},
                      DecodeCase{kAudioFormatMPEG4AAC, 8000, 1, 32000, 1, 0, 2112},
                      DecodeCase{kAudioFormatMPEG4AAC, 44100, 6, 320000, 6, 2, 2112},
                      DecodeCase{kAudioFormatMPEG4AAC_HE, 44100, 2, 80000, 2, 0, 2 * 2112 + 962},
                      DecodeCase{kAudioFormatMPEG4AAC_HE, 48000, 1, 40000, 2, 0, 2 * 2112 + 962}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) {
        const DecodeCase& c = info.param;
        return std::string(c.format == kAudioFormatMPEG4AAC ? "LC_" : "HE_") + std::to_string(int(c.rate)) + "Hz_" +
               std::to_string(c.channels) + "ch";
    });

// Each channel of a 5.1 encode reaches the decoder's channel of the same name.
TEST(DecodeByFfmpeg, FiveOneChannelsKeepTheirPlaces)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    const double rate = 48000;
    const size_t frames = 24000;
    // Codec order C L R Ls Rs LFE, one tone each.
    const double tones[6] = {300, 500, 700, 900, 1100, 60};
    std::vector<float> input(frames * 6);
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 6; ++ch)
            input[i * 6 + ch] = float(0.3 * std::sin(2 * M_PI * tones[ch] * double(i) / rate));
    EncodeResult e = encode(kAudioFormatMPEG4AAC, rate, 6, input);
    ASSERT_EQ(e.status, 0);
    const std::string path = tempPath("channels-5.1.aac");
    writeFile(path, toAdts(e.packets, e.asc));
    Decoded d = decodeWithFfmpeg(path);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.channels, 6);
    // The decoder's 5.1 order is L R C LFE Ls Rs.
    const double expected[6] = {500, 700, 300, 60, 900, 1100};
    for (int ch = 0; ch < 6; ++ch) {
        double bestPower = -1, bestTone = 0;
        for (double f : tones) {
            double re = 0, im = 0;
            for (size_t i = 4096; i < frames; ++i) {
                re += d.samples[i * 6 + ch] * std::cos(2 * M_PI * f * double(i) / rate);
                im += d.samples[i * 6 + ch] * std::sin(2 * M_PI * f * double(i) / rate);
            }
            if (re * re + im * im > bestPower)
                bestPower = re * re + im * im, bestTone = f;
        }
        EXPECT_EQ(bestTone, expected[ch]) << "decoded channel " << ch;
    }
}

} // namespace

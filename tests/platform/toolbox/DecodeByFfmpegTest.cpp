// Our AAC decoded by an independent decoder: right rate and channels, and the input back,
// sample-aligned, behind exactly the reported priming.
#include "tests/platform/toolbox/ToolboxTestSupport.h"
#include "tests/support/Shell.h"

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
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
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

// Each channel of a multichannel encode reaches the decoder's channel of the same name.
struct LayoutCase {
    const char* name;
    UInt32 channels;
    std::vector<int> decodedOrder;  // codec channel found in each decoded channel
    int lfe;                        // codec channel of the LFE, or -1
};

class ChannelPlaces : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ChannelPlaces, EveryChannelArrivesWhereTheDecoderNamesIt)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const LayoutCase c = GetParam();
    const double rate = 48000;
    const size_t frames = 24000;
    std::vector<double> tones;
    for (UInt32 ch = 0; ch < c.channels; ++ch)
        tones.push_back(int(ch) == c.lfe ? 60 : 300 + 170 * ch);
    std::vector<float> input(frames * c.channels);
    for (size_t i = 0; i < frames; ++i)
        for (UInt32 ch = 0; ch < c.channels; ++ch)
            input[i * c.channels + ch] = float(0.3 * std::sin(2 * M_PI * tones[ch] * double(i) / rate));
    EncodeResult e = encode(kAudioFormatMPEG4AAC, rate, c.channels, input);
    ASSERT_EQ(e.status, 0);
    const std::string path = tempPath(std::string("channels-") + c.name + ".aac");
    writeFile(path, toAdts(e.packets, e.asc));
    Decoded d = decodeWithFfmpeg(path);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.channels, int(c.channels));
    for (int ch = 0; ch < d.channels; ++ch) {
        double bestPower = -1;
        int best = -1;
        for (UInt32 k = 0; k < c.channels; ++k) {
            double re = 0, im = 0;
            for (size_t i = 4096; i < frames; ++i) {
                re += d.samples[i * d.channels + ch] * std::cos(2 * M_PI * tones[k] * double(i) / rate);
                im += d.samples[i * d.channels + ch] * std::sin(2 * M_PI * tones[k] * double(i) / rate);
            }
            if (re * re + im * im > bestPower)
                bestPower = re * re + im * im, best = int(k);
        }
        EXPECT_EQ(best, c.decodedOrder[ch]) << "decoded channel " << ch;
    }
}

// Codec orders: 3.0 C L R; 4.0 C L R Cs; 5.0 C L R Ls Rs; 5.1 + LFE; 6.1 C L R Ls Rs Cs LFE (a
// program config element); 7.1 C Lc Rc L R Ls Rs LFE. The decoder's orders: 3.0 FL FR FC; 4.0
// + BC; 5.0/5.1 FL FR FC (LFE) BL BR; 6.1 FL FR FC LFE BL BR BC; 7.1 FL FR FC LFE BL BR SL SR,
// where it takes the first front pair for FL FR and the second for the sides.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ChannelPlaces,
    ::testing::Values(LayoutCase{"3_0", 3, {1, 2, 0}, -1}, LayoutCase{"4_0", 4, {1, 2, 0, 3}, -1},
                      LayoutCase{"5_0", 5, {1, 2, 0, 3, 4}, -1}, LayoutCase{"5_1", 6, {1, 2, 0, 5, 3, 4}, 5},
                      LayoutCase{"6_1", 7, {1, 2, 0, 6, 3, 4, 5}, 6},
                      LayoutCase{"7_1", 8, {1, 2, 0, 7, 5, 6, 3, 4}, 7}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

} // namespace

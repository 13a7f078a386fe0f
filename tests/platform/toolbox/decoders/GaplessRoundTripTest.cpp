// The library's AAC encoders and its decoders together: the first input frame comes out of the
// decoder exactly at the priming the encoder reports (2112 frames for LC, 2112 core frames, i.e.
// 4224 output frames, for HE), so gapless trimming by the reported numbers is sample-exact.
#include "platform/toolbox/api/AudioToolbox.h"
#include "tests/platform/toolbox/ToolboxTestSupport.h"
#include "tests/platform/toolbox/ConverterDriver.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A windowed burst of low tones (well inside the AAC core band) after silence.
std::vector<float> burst(size_t frames, unsigned channels)
{
    std::vector<float> v(frames * channels, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(frames));
        for (unsigned c = 0; c < channels; ++c)
            v[i * channels + c] = float(w * (0.3 * std::sin(i * 0.031 * (c + 1)) + 0.2 * std::sin(i * 0.0113 + c)));
    }
    return v;
}

int bestOffset(const std::vector<float>& in, const std::vector<float>& out, unsigned ch, int expected, int range)
{
    const long n = long(in.size() / ch);
    int best = 0;
    double bestR = -2;
    for (int off = expected - range; off <= expected + range; ++off) {
        double ab = 0, aa = 0, bb = 0;
        for (long i = 0; i < n; ++i) {
            const long j = i + off;
            if (j < 0 || size_t(j) * ch >= out.size())
                continue;
            const double x = in[size_t(i) * ch], y = out[size_t(j) * ch];
            ab += x * y, aa += x * x, bb += y * y;
        }
        const double r = ab / std::sqrt(aa * bb + 1e-30);
        if (r > bestR)
            bestR = r, best = off;
    }
    EXPECT_GT(bestR, 0.98);
    return best;
}

struct Profile {
    const char* name;
    AudioFormatID format;
    UInt32 framesPerPacket;
};

class GaplessRoundTrip : public ::testing::TestWithParam<Profile> {};

TEST_P(GaplessRoundTrip, FirstInputFrameSitsAtThePriming)
{
    const Profile p = GetParam();
    if (p.format == kAudioFormatMPEG4AAC_HE)
        toolboxtest::registerHighEfficiencyEncoder();
    const unsigned ch = 2;
    const std::vector<float> input = burst(20000, ch);
    const toolboxtest::EncodeResult enc = toolboxtest::encode(p.format, 44100, ch, input);
    ASSERT_EQ(enc.status, 0);
    ASSERT_FALSE(enc.packets.empty());
    AudioStreamBasicDescription in{44100, p.format, 0, 0, p.framesPerPacket, 0, ch, 0, 0};
    AudioStreamBasicDescription out{44100, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 1, 8, ch, 32, 0};
    AudioConverterRef dec = nullptr;
    ASSERT_EQ(AudioConverterNew(&in, &out, &dec), 0);
    ASSERT_EQ(AudioConverterSetProperty(dec, kAudioConverterDecompressionMagicCookie, UInt32(enc.cookie.size()), enc.cookie.data()), 0);
    const auto decoded = testdrive::decodeAll<float>(dec, enc.packets, ch, 1024);
    AudioConverterDispose(dec);
    EXPECT_EQ(decoded.size(), enc.packets.size() * p.framesPerPacket * ch);
    const int scale = p.format == kAudioFormatMPEG4AAC_HE ? 2 : 1;  // priming is in core units
    const int priming = int(enc.prime.leadingFrames) * scale;
    EXPECT_EQ(bestOffset(input, decoded, ch, priming, 1500), priming);
}

INSTANTIATE_TEST_SUITE_P(Profiles, GaplessRoundTrip,
                         ::testing::Values(Profile{"LC", kAudioFormatMPEG4AAC, 1024}, Profile{"HE", kAudioFormatMPEG4AAC_HE, 2048}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Multichannel streams come out in the codec layout's element order (C L R Ls Rs LFE), whatever
// order the decoder library writes: a different tone per channel must land in its own channel.
TEST(AacChannelOrder, FiveOneDecodesInElementOrder)
{
    const unsigned ch = 6;
    const size_t frames = 44100;
    std::vector<float> input(frames * ch);
    const double freq[6] = {300, 500, 700, 900, 1100, 60};
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < ch; ++c)
            input[i * ch + c] = float(0.3 * std::sin(2 * M_PI * freq[c] * double(i) / 44100));
    const toolboxtest::EncodeResult enc = toolboxtest::encode(kAudioFormatMPEG4AAC, 44100, ch, input);
    ASSERT_EQ(enc.status, 0);
    AudioStreamBasicDescription in{44100, kAudioFormatMPEG4AAC, 0, 0, 1024, 0, ch, 0, 0};
    AudioStreamBasicDescription out{44100, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4 * ch, 1, 4 * ch, ch, 32, 0};
    AudioConverterRef dec = nullptr;
    ASSERT_EQ(AudioConverterNew(&in, &out, &dec), 0);
    ASSERT_EQ(AudioConverterSetProperty(dec, kAudioConverterDecompressionMagicCookie, UInt32(enc.cookie.size()), enc.cookie.data()), 0);
    const auto decoded = testdrive::decodeAll<float>(dec, enc.packets, ch, 1024);
    AudioConverterDispose(dec);
    ASSERT_GE(decoded.size() / ch, frames);
    for (unsigned c = 0; c < ch; ++c) {
        // Energy at each channel's own tone against the others, after the priming.
        double own = 0, other = 0;
        for (unsigned k = 0; k < ch; ++k) {
            double s = 0, co = 0;
            for (size_t i = 4096; i < frames; ++i) {
                const double x = decoded[(i + enc.prime.leadingFrames) * ch + c];
                s += x * std::sin(2 * M_PI * freq[k] * double(i) / 44100);
                co += x * std::cos(2 * M_PI * freq[k] * double(i) / 44100);
            }
            (k == c ? own : other) += s * s + co * co;
        }
        EXPECT_GT(own, 100 * other) << "channel " << c;
    }
}

} // namespace

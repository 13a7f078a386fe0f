// The toolbox sample-rate converter through the C interface: exact length, no offset, and the
// pass band and stop band of its filter.
#include "platform/toolbox/api/AudioToolbox.h"
#include "tests/platform/toolbox/ConverterDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Interleaved samples of 4 bytes each, one frame per packet, so a stereo frame and a stereo packet
// are both 8 bytes.
AudioStreamBasicDescription floatPcm(double rate, unsigned ch)
{
    return {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4 * ch, 1, 4 * ch, ch, 32, 0};
}

// Pushes the whole signal through one converter in output pieces of chunk frames, and returns
// everything it delivers, including what comes out after the input has ended.
std::vector<float> resample(const std::vector<float>& in, double from, double to, unsigned ch, UInt32 complexity = 0,
                            UInt32 chunk = 1000)
{
    const auto a = floatPcm(from, ch), b = floatPcm(to, ch);
    AudioConverterRef c = nullptr;
    EXPECT_EQ(AudioConverterNew(&a, &b, &c), 0);
    // Zero leaves the converter's default in place; other values are four-character codes.
    if (complexity) {
        EXPECT_EQ(AudioConverterSetProperty(c, kAudioConverterSampleRateConverterComplexity, 4, &complexity), 0);
    }
    testdrive::PcmSource src{reinterpret_cast<const uint8_t*>(in.data()), in.size() / ch, 4 * ch};
    std::vector<float> out, buf(size_t(chunk) * ch);
    for (;;) {
        AudioBufferList list{1, {{ch, UInt32(buf.size() * 4), buf.data()}}};
        // On entry n is the room in frames, on return the number produced. It must be reset for
        // each call, and a return of zero ends the loop.
        UInt32 n = chunk;
        EXPECT_EQ(AudioConverterFillComplexBuffer(c, testdrive::pcmProc, &src, &n, &list, nullptr), 0);
        if (n == 0)
            break;
        out.insert(out.end(), buf.begin(), buf.begin() + size_t(n) * ch);
    }
    AudioConverterDispose(c);
    return out;
}

// Amplitude of a tone of frequency f in x (least squares over the middle half).
double toneAmplitude(const std::vector<float>& x, double f, double rate)
{
    // Correlating with both sine and cosine makes the result independent of the tone's phase. A
    // tone of amplitude A sums to about A * N / 2 over N samples, hence the factor 2 / N at the
    // end.
    double s = 0, c = 0;
    // The outer quarters are left out because the filter's response to the abrupt start and end
    // lies there. For 44100 samples this leaves 22050, which is 500 whole cycles of 1 kHz, so the
    // cross terms cancel.
    const size_t a = x.size() / 4, b = 3 * x.size() / 4;
    for (size_t i = a; i < b; ++i) {
        s += x[i] * std::sin(2 * M_PI * f * double(i) / rate);
        c += x[i] * std::cos(2 * M_PI * f * double(i) / rate);
    }
    return 2 * std::hypot(s, c) / double(b - a);
}

struct RateCase {
    double from, to;
    size_t frames;
};

class ResamplerLength : public ::testing::TestWithParam<RateCase> {};

// A single impulse shows both the delay and the channel order: its peak must land at the scaled
// input position, and the second channel carries it with the opposite sign.
TEST_P(ResamplerLength, ExactLengthAndImpulseInPlace)
{
    const RateCase rc = GetParam();
    std::vector<float> in(rc.frames * 2, 0.0f);
    // With 44100 frames from 44.1 to 48 kHz, k is 14700 and the peak is expected at frame 16000.
    const size_t k = rc.frames / 3;
    in[k * 2] = 1.0f;
    in[k * 2 + 1] = -1.0f;
    const auto out = resample(in, rc.from, rc.to, 2);
    // The length is rounded to the nearest frame: 7 * 48000 / 44100 = 7.62 gives 8, and 20000 *
    // 44100 / 96000 = 9187.5 gives 9188.
    EXPECT_EQ(out.size() / 2, size_t(std::llround(double(rc.frames) * rc.to / rc.from)));
    size_t peak = 0;
    for (size_t i = 0; i < out.size() / 2; ++i)
        if (std::fabs(out[i * 2]) > std::fabs(out[peak * 2]))
            peak = i;
    // The scaled position can fall between two output frames, so the peak may be up to one frame
    // away.
    EXPECT_NEAR(double(peak), double(k) * rc.to / rc.from, 1.0);
    EXPECT_LT(out[peak * 2 + 1], 0.0f);  // channels stay apart
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerLength,
                         ::testing::Values(RateCase{44100, 48000, 44100}, RateCase{48000, 44100, 48001},
                                           RateCase{96000, 44100, 20000}, RateCase{8000, 48000, 8001},
                                           RateCase{44100, 48000, 7}));

TEST(Resampler, PassBandAndStopBand)
{
    // 48 kHz to 44.1 kHz: a 1 kHz tone passes at full level, a 23 kHz tone (above the new
    // Nyquist frequency) is removed by the band-limited filters; the fastest one ('line') only
    // promises the pass band.
    const size_t n = 48000;
    std::vector<float> pass(n), stop(n);
    for (size_t i = 0; i < n; ++i) {
        pass[i] = float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / 48000));
        stop[i] = float(0.5 * std::sin(2 * M_PI * 23000 * double(i) / 48000));
    }
    // Complexity 0 tests the default, and a negative limit skips the stop-band check.
    struct { UInt32 complexity; double minStopDb; } cases[] = {{0, 100}, {fourcc("norm"), 80}, {fourcc("line"), -1}};
    for (const auto& c : cases) {
        const auto p = resample(pass, 48000, 44100, 1, c.complexity);
        EXPECT_NEAR(toneAmplitude(p, 1000, 44100), 0.5, 0.005) << c.complexity;
        if (c.minStopDb < 0)
            continue;
        const auto s = resample(stop, 48000, 44100, 1, c.complexity);
        double rms = 0;
        for (size_t i = s.size() / 4; i < 3 * s.size() / 4; ++i)
            rms += double(s[i]) * s[i];
        rms = std::sqrt(rms / double(s.size() / 2));
        // The level is relative to the input tone's RMS, 0.5 / sqrt(2) = 0.354, so 80 dB means an
        // output RMS below about 3.5e-5. The small constant keeps the logarithm finite for pure
        // silence.
        EXPECT_LT(20 * std::log10(rms / (0.5 / std::sqrt(2.0)) + 1e-12), -c.minStopDb) << c.complexity;
    }
    // Up to 48 kHz and back: the tone comes back in place.
    const auto up = resample(pass, 48000, 44100, 1);
    // 48000 frames become 44100 and then 48000 again, so the two signals can be compared index by
    // index.
    const auto back = resample(up, 44100, 48000, 1);
    ASSERT_EQ(back.size(), pass.size());
    double err = 0;
    // A thousand frames at each end are skipped, since the tone starts and stops abruptly and the
    // filters ring there.
    for (size_t i = 1000; i + 1000 < n; ++i)
        err = std::max(err, double(std::fabs(back[i] - pass[i])));
    EXPECT_LT(err, 1e-3);
}

TEST(Resampler, QualityAndComplexityProperties)
{
    const auto a = floatPcm(44100, 2), b = floatPcm(48000, 2);
    AudioConverterRef c = nullptr;
    ASSERT_EQ(AudioConverterNew(&a, &b, &c), 0);
    UInt32 v = 0, size = 4;
    ASSERT_EQ(AudioConverterGetProperty(c, kAudioConverterSampleRateConverterComplexity, &size, &v), 0);
    // A new converter starts with the 'bats' complexity.
    EXPECT_EQ(v, fourcc("bats"));
    for (UInt32 word : {fourcc("line"), fourcc("norm"), fourcc("bats")}) {
        EXPECT_EQ(AudioConverterSetProperty(c, kAudioConverterSampleRateConverterComplexity, 4, &word), 0);
        // The size is reset before each query because the call takes it by pointer and may change
        // it.
        size = 4;
        ASSERT_EQ(AudioConverterGetProperty(c, kAudioConverterSampleRateConverterComplexity, &size, &v), 0);
        EXPECT_EQ(v, word);
    }
    UInt32 bad = fourcc("fast");
    EXPECT_EQ(AudioConverterSetProperty(c, kAudioConverterSampleRateConverterComplexity, 4, &bad), -50);
    // 33 lies between the named quality steps, so reading it back shows that the value is kept and
    // not rounded to one of them.
    UInt32 q = 33;
    EXPECT_EQ(AudioConverterSetProperty(c, kAudioConverterSampleRateConverterQuality, 4, &q), 0);
    size = 4;
    ASSERT_EQ(AudioConverterGetProperty(c, kAudioConverterSampleRateConverterQuality, &size, &v), 0);
    EXPECT_EQ(v, 33u);
    // 127 is the highest quality, so 128 is the first value out of range.
    q = 128;
    EXPECT_EQ(AudioConverterSetProperty(c, kAudioConverterSampleRateConverterQuality, 4, &q), -50);
    AudioConverterDispose(c);
}

} // namespace

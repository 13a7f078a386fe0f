/*
 * Tests the stages that change or measure loudness: Scaler, Limiter and Normalizer. Each is first
 * driven directly with float or integer samples from memory, where exact values and the timing of
 * output can be checked. A Normalizer must be scanned before its peak, its length or its replayed
 * samples are read. The final test runs gain and normalization through a whole filter chain,
 * writes WAV files and compares the peak that sox measures.
 */
#include "core/Interrupt.h"
#include "core/Options.h"
#include "dsp/FilterChain.h"
#include "dsp/Limiter.h"
#include "dsp/Normalizer.h"
#include "dsp/Scaler.h"
#include "tests/support/MemorySource.h"
#include "tests/support/SoxCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

using testsupport::makeSource;
using testsupport::readAll;

namespace {

// The quarter-sample shift keeps samples off the exact zero crossings for the periods used here,
// so each half-wave has a clear sign. With a period of 100, samples 0 to 49 are positive and 50 to
// 99 negative.
std::vector<float> sine(size_t frames, double amplitude, double period = 100.0)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = float(amplitude * std::sin(2 * std::numbers::pi * (double(i) + 0.25) / period));
    return s;
}

// The upper bound is clamped to the size, so the default covers the whole signal. An empty range
// gives 0.
float peakOf(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

// Each call opens a separate temporary file, which is closed, and thereby removed, when the last
// owner lets go of it.
std::shared_ptr<FILE> spoolFile() { return {std::tmpfile(), std::fclose}; }

TEST(ScalerTest, MultipliesWithoutClippingInThePrecisionOfTheInput)
{
    // The first result is 1.5, beyond full scale: the scaler leaves it there and does not clip.
    Scaler f32(makeSource<float>(1, 32, true, {0.75f, -0.25f}), 2.0);
    EXPECT_EQ(readAll<float>(f32), (std::vector<float>{1.5f, -0.5f}));
    // 32-bit integers keep their precision in float64.
    Scaler i32(makeSource<int32_t>(1, 32, false, {0x40000001}), 0.5);
    EXPECT_EQ(i32.getSampleFormat().mBitsPerChannel, 64u);
    // 0x40000001 needs 31 significant bits, more than the 24 of float32, so its lowest bit would
    // be lost if the result were not float64. Dividing by 0x80000000 brings the integer to the
    // range of -1 to 1.
    EXPECT_EQ(readAll<double>(i32), (std::vector<double>{double(0x40000001) / 0x80000000 * 0.5}));
    EXPECT_EQ(Scaler(makeSource<int32_t>(1, 24, false, {0}), 1).getSampleFormat().mBitsPerChannel,
              32u);
}

TEST(LimiterTest, HalfWavesAboveTheCeilingPeakExactlyAtIt)
{
    struct Row {
        double amplitude;
        float expectedPeak;
    };
    // 0.5 is left alone; 1.5 takes the quadratic rule, 2.5 the cubic one, and 4.0 is clamped to
    // three times the ceiling first.
    const Row rows[] = {{0.5, 0.5f}, {1.5, Limiter::kCeiling}, {2.5, Limiter::kCeiling},
                        {4.0, Limiter::kCeiling}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.amplitude);
        const std::vector<float> in = sine(1000, r.amplitude);
        Limiter limiter(makeSource<float>(1, 32, true, in));
        const std::vector<float> out = readAll<float>(limiter, 37);
        ASSERT_EQ(out.size(), in.size());
        if (r.amplitude < 1) {
            // Nothing exceeds the ceiling, so the samples must be bit-identical and not merely
            // close.
            EXPECT_EQ(out, in);
            continue;
        }
        // Every half-wave of 50 samples: its own peak lands on the ceiling, signs are kept.
        for (size_t h = 0; h + 1 < in.size() / 50; ++h) {
            // The window starts at the sample closest to the crest: sample 25 stands at 25.25 of a
            // 100-sample period. It then runs over the next sign change, so the sign check covers
            // parts of two half-waves. The loop bound keeps the last window, 925 to 974, inside
            // the signal.
            const size_t from = h * 50 + 25, to = from + 50;
            EXPECT_NEAR(peakOf(out, from, to), r.expectedPeak, 1e-6) << "half-wave " << h;
            for (size_t i = from; i < to; ++i)
                ASSERT_TRUE(out[i] * in[i] >= 0) << i;
        }
        EXPECT_LE(peakOf(out), Limiter::kCeiling + 1e-6f);
    }
}

TEST(LimiterTest, ChannelsAreLimitedApartAndHeldUntilTheHalfWaveCloses)
{
    // Channel 0 loud, channel 1 quiet and constant: the constant half-wave never closes, so
    // nothing comes out before the end.
    std::vector<float> in;
    const std::vector<float> loud = sine(400, 1.8);
    for (float v : loud) {
        in.push_back(v);
        in.push_back(0.25f);
    }
    Limiter limiter(makeSource<float>(2, 32, true, in));
    std::vector<float> buf(2 * 1000);
    // A single call yields the whole 400 frames, since the end of the input also closes the
    // pending half-wave of channel 1. The next call returns 0 to mark the end.
    EXPECT_EQ(limiter.readSamples(buf.data(), 1000), 400u);
    EXPECT_EQ(limiter.readSamples(buf.data(), 1000), 0u);
    float peak0 = 0;
    for (size_t i = 0; i < 400; ++i) {
        peak0 = std::max(peak0, std::fabs(buf[2 * i]));
        // Gain applied to channel 0 must not leak into its neighbour, so the quiet channel is
        // compared exactly.
        ASSERT_EQ(buf[2 * i + 1], 0.25f);
    }
    EXPECT_NEAR(peak0, Limiter::kCeiling, 1e-6);
}

TEST(LimiterTest, HalfWavesThatStartAboveTheCeilingAreLimitedFromTheirFirstSample)
{
    // A square wave jumps across zero: every half-wave's first sample is already too loud.
    std::vector<float> in(400);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i / 10) % 2 ? -1.5f : 1.5f;
    Limiter limiter(makeSource<float>(1, 32, true, in));
    const std::vector<float> out = readAll<float>(limiter, 33);
    ASSERT_EQ(out.size(), in.size());
    // Within a half-wave the samples share one magnitude, so each of them, and not just a peak,
    // has to land on the ceiling with its sign kept.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], in[i] > 0 ? Limiter::kCeiling : -Limiter::kCeiling) << i;
}

TEST(NormalizerTest, SpoolReplaysScaledToTheScannedPeak)
{
    const std::vector<float> in = sine(10000, 0.5);
    Normalizer n(makeSource<float>(1, 32, true, in), spoolFile());
    // The scan reads the source to its end, storing samples in the spool and finding the peak. The
    // values checked next are known only after it.
    n.scan(nullptr);
    EXPECT_FLOAT_EQ(float(n.peak()), peakOf(in));
    EXPECT_EQ(n.length(), in.size());
    const std::vector<float> out = readAll<float>(n, 999);
    ASSERT_EQ(out.size(), in.size());
    // 0.99609375 is 255/256, so the replayed peak stays slightly below full scale.
    const float scale = 0.99609375f / peakOf(in);
    for (size_t i = 0; i < in.size(); i += 97)
        EXPECT_NEAR(out[i], in[i] * scale, 1e-6);
    EXPECT_EQ(n.getPosition(), in.size());

    // Silence is replayed unscaled; without a spool the normalizer only measures.
    Normalizer quiet(makeSource<float>(1, 32, true, std::vector<float>(50)), spoolFile());
    quiet.scan(nullptr);
    // A peak of zero cannot be used as a divisor, so silent input has to come back as it was.
    EXPECT_EQ(readAll<float>(quiet), std::vector<float>(50));
    Normalizer measure(makeSource<float>(1, 32, true, in), nullptr);
    measure.scan(nullptr);
    EXPECT_EQ(readAll<float>(measure).size(), 0u);
}

TEST(NormalizerTest, InterruptEndsTheScanWithWhatWasScanned)
{
    // The flag is tested before each block: set beforehand, nothing is scanned or replayed.
    g_interrupted = true;
    Normalizer n(makeSource<float>(1, 32, true, sine(10000, 0.5)), spoolFile());
    n.scan(nullptr);
    // The flag is global, so it is cleared before the checks; left set, it would also stop the
    // scans of later tests.
    g_interrupted = false;
    EXPECT_EQ(n.length(), 0u);
    EXPECT_EQ(n.peak(), 0.0);
    EXPECT_EQ(readAll<float>(n).size(), 0u);
}

Options wavOptions()
{
    Options o;
    o.output_format = kAudioFormatLinearPCM;
    o.verbosity = 0;
    return o;
}

TEST(LevelStagesTest, GainAndNormalizationMeasuredBySox)
{
    REQUIRE_TOOLS("sox");
    testsupport::ScratchDir dir;
    const std::string tone = dir.file("tone.wav");
    ASSERT_EQ(testsupport::run("sox -n -r 44100 -c 2 -b 24 " + testsupport::quote(tone) +
                            " synth 1.5 sine 440 gain -9"),
              0);
    // The setter is a plain function pointer, which works because the lambdas in the table capture
    // nothing.
    struct Row {
        const char* name;
        void (*set)(Options&);
        bool seekable;
        double peakDb;
        double tolerance;
    };
    // A seekable input is scaled by exactly 1 / peak; a pipe is replayed at 255/256 of it.
    const Row rows[] = {
        {"gain", [](Options& o) { o.gain = -4.5; }, true, -13.5, 0.005},
        {"normalize", [](Options& o) { o.normalize = true; }, true, 0.0, 0.005},
        {"normalize pipe", [](Options& o) { o.normalize = true; }, false, -0.034, 0.005},
        {"normalize + gain", [](Options& o) { o.normalize = true; o.gain = -3; }, true, -3.0, 0.005},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Options opts = wavOptions();
        r.set(opts);
        auto input = testsupport::openWave(tone);
        std::shared_ptr<ISeekableSource> src = input;
        // Imitates a pipe: the decoded samples are copied into a memory source that is marked as
        // not seekable, with the same format. The chain then cannot rewind and has to replay from
        // a spool.
        if (!r.seekable) {
            auto bytes = readAll<int32_t>(*input, 4096);
            src = std::make_shared<testsupport::MemorySource>(input->getSampleFormat(),
                                                          testsupport::toBytes(bytes),
                                                          ChannelLabels{}, false);
        }
        FilterChain chain;
        setupFilterChain(src, &chain, opts);
        const std::string out = dir.file(std::string(r.name) + ".wav");
        // 1.5 seconds at 44100 Hz. No frames may be lost or added, whichever way the level was
        // set.
        EXPECT_EQ(testsupport::writeWave(*chain.back(), out), 66150u);
        // The tone starts at -9 dB, so a gain of -4.5 gives -13.5. Normalizing brings the peak to
        // 0 dB first, and a gain of -3 then counts from there. For the pipe, 20 * log10(255/256)
        // is about -0.034 dB.
        EXPECT_NEAR(testsupport::soxStat(out, "Pk lev dB"), r.peakDb, r.tolerance);
    }
}

} // namespace

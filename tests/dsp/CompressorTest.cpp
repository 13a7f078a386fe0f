/*
 * Measures how Compressor changes the level of known signals, first alone and then stacked in a
 * filter chain. Synthetic tones and bursts are read through it, and the peak change in decibels is
 * compared with values worked out from threshold, ratio and knee. Exact sample comparisons cover
 * the stretches where the gain must stay at one. The last two tests write WAV files and let sox
 * measure the audio and the gain log, so they need that tool.
 */
#include "dsp/Compressor.h"
#include "core/StringUtils.h"
#include "core/Options.h"
#include "dsp/FilterChain.h"
#include "tests/support/MemorySource.h"
#include "tests/support/SoxCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using testsupport::makeSource;
using testsupport::readAll;

namespace {

// Interleaved 1 kHz sine with the same value in every channel of a frame. The level is the peak in
// dB relative to 1.0, so -20 gives an amplitude of 0.1.
std::vector<float> tone(size_t frames, double db, unsigned channels = 1, double rate = 44100)
{
    const double amplitude = std::pow(10.0, db / 20);
    std::vector<float> s;
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            s.push_back(float(amplitude * std::sin(2 * std::numbers::pi * 1000 * double(i) / rate)));
    return s;
}

// The bounds are sample indexes, not frames, and the end is exclusive. An empty range gives 0.
float peakOf(const std::vector<float>& s, size_t from, size_t to)
{
    float p = 0;
    for (size_t i = from; i < to; ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

double db(double v) { return 20 * std::log10(v); }

TEST(CompressorTest, SettledReductionFollowsRatioAndKnee)
{
    struct Row {
        double threshold, ratio, knee, levelDb;
        double expectedReduction; // dB, negative
    };
    // Reduction per dB above the threshold, here -0.75, so 12 dB over gives -9. Inside a knee of
    // width W the expected curve is slope * (over + W/2)^2 / (2W): with W = 10 that is 25 * slope
    // / 20 at the threshold, and 5 * slope at the upper end, where it meets the straight line.
    const double slope = (1 - 4.0) / 4.0;
    const Row rows[] = {
        {-20, 4, 0, -8, -9},                 // 12 dB over at ratio 4
        {-20, 4, 0, -30, 0},                 // below the threshold
        {-20, 4, 10, -25, 0},                // at the knee's start
        {-20, 4, 10, -20, 25 * slope / 20},  // the knee's middle
        {-20, 4, 10, -15, 5 * slope},        // the knee's end
        {-10, 2, 0, -4, -3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.threshold << " " << r.ratio << " " << r.knee << " "
                                        << r.levelDb);
        // Half a second at 44100 Hz, long against the 5 ms attack and 50 ms release, so the second
        // half shows the steady gain.
        const std::vector<float> in = tone(22050, r.levelDb, 2);
        Compressor drc(makeSource<float>(2, 32, true, in), r.threshold, r.ratio, r.knee, 5, 50,
                       nullptr);
        const std::vector<float> out = readAll<float>(drc, 1000);
        ASSERT_EQ(out.size(), in.size());
        // The tone's peak over the settled second half, against the input's.
        const double change = db(peakOf(out, in.size() / 2, in.size())) -
                              db(peakOf(in, in.size() / 2, in.size()));
        EXPECT_NEAR(change, r.expectedReduction, 0.05);
    }
}

TEST(CompressorTest, LookAheadLowersTheGainBeforeALoudBurst)
{
    // Quiet, then a loud burst at frame 10000; 10 ms attack = 441 frames of look-ahead.
    std::vector<float> in(20000, 0.01f);
    // Alternating signs keep the magnitude at 0.9 on each frame, so the level jumps once and stays
    // constant.
    for (size_t i = 10000; i < in.size(); ++i)
        in[i] = (i % 2) ? 0.9f : -0.9f;
    Compressor drc(makeSource<float>(1, 32, true, in), -20, 10, 0, 10, 100, nullptr);
    const std::vector<float> out = readAll<float>(drc, 777);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[5000], 0.01f);             // far before: untouched
    EXPECT_LT(out[9999], 0.01f * 0.9f);       // already falling before the burst
    // Frame 9558 lies 442 frames before the burst, one more than the look-ahead reaches, so its
    // sample must be bit-identical to the input.
    EXPECT_EQ(out[10000 - 442], 0.01f);       // but not before the look-ahead
    EXPECT_LT(std::fabs(out[10000]), 0.9f);   // the burst's first frame is already reduced

    // Attack and release 0: no look-ahead, every frame on its own level.
    Compressor instant(makeSource<float>(1, 32, true, in), -20, 10, 0, 0, 0, nullptr);
    const std::vector<float> sharp = readAll<float>(instant, 777);
    EXPECT_EQ(sharp[9999], 0.01f);
    // 0.9 is about -0.92 dB, which is 19.08 dB over the threshold. Ratio 10 leaves a tenth of
    // that, so the output should sit near -18.09 dB.
    const double expected = -20 + (db(0.9) + 20) / 10;
    EXPECT_NEAR(db(std::fabs(sharp[10000])), expected, 1e-4);
}

TEST(CompressorTest, GainLogIsAMonoFloatWaveReadBySox)
{
    REQUIRE_TOOLS("sox");
    testsupport::ScratchDir dir;
    const std::string logPath = dir.file("gain.wav");
    {
        // Below the knee: unity gain on every frame.
        Compressor drc(makeSource<float>(2, 32, true, tone(3000, -40, 2)), -20, 4, 6, 1, 10,
                       testsupport::openFile(logPath, "wb"));
        // The compressor is destroyed at the end of this block, before sox opens the log it was
        // given.
        EXPECT_EQ(readAll<float>(drc, 512), tone(3000, -40, 2));
    }
    std::string info;
    for (const char* field : {"-c", "-r", "-e", "-b", "-s"})
        info += testsupport::capture(std::string("soxi ") + field + " " + testsupport::quote(logPath));
    // One channel although the audio is stereo: the log holds a single gain value per frame, 3000
    // in total. Each soxi call ends its answer with a newline.
    EXPECT_EQ(info, "1\n44100\nFloating Point PCM\n32\n3000\n");
    // Minimum and maximum both at 1.0 prove that the logged gain is constant.
    EXPECT_EQ(testsupport::soxStat(logPath, "Min level"), 1.0);
    EXPECT_EQ(testsupport::soxStat(logPath, "Max level"), 1.0);
}

TEST(CompressorTest, ChainStacksOneCompressorPerOptionMeasuredBySox)
{
    REQUIRE_TOOLS("sox");
    testsupport::ScratchDir dir;
    const std::string in = dir.file("loud.wav");
    ASSERT_EQ(testsupport::run("sox -n -r 48000 -c 2 -b 24 " + testsupport::quote(in) +
                            " synth 2 sine 500 gain -2"),
              0);
    // Kept in a named variable because the options store just a pointer to its characters, which
    // must stay valid while the chain is set up.
    const std::wstring gainLog = util::utf8ToWide(dir.file("gain.wav"));
    Options opts;
    opts.output_format = kAudioFormatLinearPCM;
    opts.verbosity = 0;
    // -2 dB against -20:4 gives -15.5 dB; then against -18:2 another -(2.5 / 2) = -1.25 dB.
    opts.drc_params.push_back({-20, 4, 0, 5, 100, gainLog.c_str()});
    opts.drc_params.push_back({-18, 2, 0, 5, 100, nullptr});
    FilterChain chain;
    setupFilterChain(testsupport::openWave(in), &chain, opts);
    // The source itself plus one compressor per entry, in the order of the options.
    ASSERT_EQ(chain.size(), 3u);
    const std::string out = dir.file("out.wav");
    EXPECT_EQ(testsupport::writeWave(*chain.back(), out), 96000u);
    // Releases the stages, and with them the first compressor's hold on the gain log, before sox
    // reads that file.
    chain.clear();
    // The settled second second, as sox measures it.
    EXPECT_NEAR(testsupport::soxStat(out, "Pk lev dB", "trim 1"), -2 - 13.5 - 1.25, 0.05);
    // The log belongs to the first compressor, so it shows that stage's 13.5 dB alone, a factor of
    // about 0.211, without the 1.25 dB of the second.
    EXPECT_NEAR(testsupport::soxStat(dir.file("gain.wav"), "Max level", "trim 1"),
                std::pow(10, -13.5 / 20), 1e-3);
}

} // namespace

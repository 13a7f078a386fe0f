/*
 * Checks the loading of the soxr library and the resampler built on it. The main test makes tones
 * with sox, resamples them, writes the result to a file and measures level and pitch from that
 * file, so a wrong length, rate or gain shows up. The others cover a source of unknown length, the
 * choice between this resampler and the toolbox's in the filter chain, and input rates that must
 * be refused.
 */
#include "core/Options.h"
#include "dsp/FilterChain.h"
#include "dsp/SoxrModule.h"
#include "dsp/SoxrResampler.h"
#include "tests/support/MemorySource.h"
#include "tests/support/SoxCheck.h"
#include "tests/support/BuildToolbox.h"
#include "core/SampleUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testsupport;

using testsupport::readAll;

namespace {

TEST(SoxrModuleTest, LibraryIsLoadedAtRunTime)
{
    SoxrModule& module = SoxrModule::instance();
    ASSERT_TRUE(module.loaded());
    EXPECT_NE(platform::moduleFilePath(module.m_dl).find("libsoxr.so"), std::string::npos);
    // Searching backwards from position 0 can match only there, so this is a test for a prefix.
    EXPECT_EQ(std::string(module.version()).rfind("libsoxr-", 0), 0u);
    // A name that loads nothing here leaves a module empty.
    SoxrModule other;
    EXPECT_FALSE(other.load("lorv-no-such-library.dll"));
    EXPECT_FALSE(other.loaded());
}

// Zero crossings per second of channel 0, over the middle of the signal.
double frequencyOf(const std::vector<float>& s, unsigned channels, double rate)
{
    // The outer tenths are left out to keep the edges of the signal from disturbing the count. A
    // cycle has two crossings, so the crossings after the first, halved, are the cycles between
    // first and last. At 48000 Hz, crossings at frames 100, 124 and 148 give 1 cycle in 48 frames,
    // or 1000 Hz. The signal needs at least two crossings in this range.
    const size_t frames = s.size() / channels;
    size_t first = 0, last = 0, crossings = 0;
    for (size_t f = frames / 10 + 1; f < frames * 9 / 10; ++f)
        if ((s[(f - 1) * channels] < 0) != (s[f * channels] < 0)) {
            if (!crossings)
                first = f;
            last = f;
            ++crossings;
        }
    return (crossings - 1) / 2.0 * rate / double(last - first);
}

TEST(SoxrResamplerTest, KeepsLengthPitchAndLabelsAcrossRates)
{
    REQUIRE_TOOLS("sox");
    testsupport::ScratchDir dir;
    struct Row {
        unsigned bits;
        unsigned rateIn, rateOut;
        unsigned expectedBits;
    };
    // 16- and 24-bit integers are converted in float32, 32-bit integers in float64.
    const Row rows[] = {{16, 44100, 48000, 32}, {24, 48000, 44100, 32}, {32, 44100, 96000, 64}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bits);
        const std::string path = dir.file("tone" + std::to_string(r.bits) + ".wav");
        ASSERT_EQ(testsupport::run("sox -n -r " + std::to_string(r.rateIn) + " -c 2 -b " +
                                std::to_string(r.bits) + " " + testsupport::quote(path) +
                                " synth 1.3 sine 1000 gain -3"),
                  0);
        auto wave = testsupport::openWave(path);
        const uint64_t n = wave->length();
        // Relabelled so that the labels can be seen passing through.
        const ChannelLabels labels{5, 6};
        // The tone is copied into memory under the file's own format, because the source read from
        // the file cannot be given other labels here.
        auto src = std::make_shared<testsupport::MemorySource>(
            wave->getSampleFormat(), testsupport::toBytes(readAll<int32_t>(*wave, 4096)), labels);
        SoxrResampler resampler(src, r.rateOut);
        EXPECT_STRNE(resampler.engine(), "");
        const AudioStreamBasicDescription& out = resampler.getSampleFormat();
        EXPECT_EQ(out.mSampleRate, r.rateOut);
        EXPECT_EQ(out.mBitsPerChannel, r.expectedBits);
        ASSERT_NE(resampler.getChannels(), nullptr);
        EXPECT_EQ(*resampler.getChannels(), labels);
        // For the first row, 1.3 s is 57330 frames at 44100 Hz, which gives 62400 at 48000 Hz. The
        // announced length, the frames written and the final position must all agree with this.
        const uint64_t expected = uint64_t(std::llround(double(n) * r.rateOut / r.rateIn));
        EXPECT_EQ(resampler.length(), expected);

        const std::string outPath = dir.file("out" + std::to_string(r.bits) + ".wav");
        EXPECT_EQ(testsupport::writeWave(resampler, outPath), expected);
        EXPECT_EQ(resampler.getPosition(), expected);
        // sox reads the file back at the new rate, with the tone where it was.
        EXPECT_NEAR(testsupport::soxStat(outPath, "RMS lev dB"), -6.01, 0.05);
        auto back = testsupport::openWave(outPath);
        EXPECT_EQ(back->getSampleFormat().mSampleRate, r.rateOut);
        std::vector<float> samples(expected * 2);
        std::vector<uint8_t> scratch;
        ASSERT_EQ(readSamplesAsFloat(back.get(), &scratch, samples.data(), expected), expected);
        // Crossings are placed to the nearest frame. Over the roughly 50000 frames measured at
        // 48000 Hz, an error of one frame shifts the result by about 0.02 Hz, well inside the
        // tolerance.
        EXPECT_NEAR(frequencyOf(samples, 2, r.rateOut), 1000.0, 0.5);
    }
}

TEST(SoxrResamplerTest, UnknownLengthStaysUnknown)
{
    class Endless : public testsupport::MemorySource {
    public:
        using MemorySource::MemorySource;
        // All ones marks an unknown length. It must come through unchanged, not scaled by the
        // ratio of the rates like a real frame count.
        uint64_t length() override { return ~uint64_t(0); }
    };
    auto src = std::make_shared<Endless>(util::pipelineFormat(44100, 1, 16, false),
                                         std::vector<uint8_t>(400));
    SoxrResampler resampler(src, 48000);
    EXPECT_EQ(resampler.length(), ~uint64_t(0));
}

TEST(SoxrResamplerTest, ChainPrefersTheLibraryUnlessTheToolboxIsAsked)
{
    Options opts;
    opts.output_format = kAudioFormatLinearPCM;
    opts.rate = 48000;
    opts.verbosity = 2;
    auto src = testsupport::makeSource<int32_t>(1, 16, false, std::vector<int32_t>(441));
    FilterChain chain;
    setupFilterChain(src, &chain, opts);
    ASSERT_EQ(chain.size(), 2u);
    ASSERT_NE(dynamic_cast<SoxrResampler*>(chain[1].get()), nullptr);
    // 441 frames at 44100 Hz last 10 ms, which is 480 frames at 48000 Hz.
    EXPECT_EQ(readAll<float>(*chain.back()).size(), 480u);
    opts.native_resampler = true;
    useBuildToolbox();
    chain.clear();
    setupFilterChain(src, &chain, opts);
    // The first chain has already read the source to its end, so only the type of the last stage
    // is checked here and no samples are read.
    EXPECT_EQ(dynamic_cast<SoxrResampler*>(chain.back().get()), nullptr);
}

} // namespace

TEST(SoxrResamplerTest, RatesBelowOneHertzAreRefusedBeforeTheLibraryFailsOnThem)
{
    // The library takes these ratios at creation and then fails inside its first output call.
    for (double rate : {1e-300, 0.001, 0.5, std::nan("")}) {
        // The low rate is the input's; the output stays at 44100 Hz. Not-a-number compares false
        // with everything, so a check written only as rate < 1 would let it through.
        SCOPED_TRACE(rate);
        AudioStreamBasicDescription format = util::pipelineFormat(44100, 2, 16, false);
        format.mSampleRate = rate;
        auto src = std::make_shared<testsupport::MemorySource>(format, std::vector<uint8_t>(4096));
        EXPECT_THROW(SoxrResampler(src, 44100), std::runtime_error);
    }
}

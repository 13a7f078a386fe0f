/*
 * Tests the low-pass filter at three levels: the module that loads libvantra, SoxLowpassFilter on
 * its own, and the filter inside a chain built from options. Tests that need the shared module get
 * it through module(), which sets the library search path first, and they assert that it is loaded
 * before building a filter. Tones made by sox are checked against the input sample by sample or
 * measured by sox, while cases where the content does not matter use silent sources in memory.
 */
#include "core/Options.h"
#include "dsp/FilterChain.h"
#include "dsp/SoxLowpassFilter.h"
#include "dsp/VantraModule.h"
#include "core/SampleUtils.h"
#include "platform/system/LibrarySearchPath.h"
#include "tests/support/MemorySource.h"
#include "tests/support/SoxCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using testsupport::readAll;

namespace {

// The library beside the program, as the program finds it.
VantraModule& module()
{
    // A static initializer runs once, on the first call, so the search path is in place before
    // this function first asks for the instance.
    static bool pathSet = [] {
        platform::setLibrarySearchPath({LORV_BUILD_DIR});
        return true;
    }();
    (void)pathSet;
    return VantraModule::instance();
}

// Makes one second of 24-bit stereo, 44100 frames at the default rate, with 50 ms fades at both
// ends. A sox failure is recorded as a test failure, but the path is still returned.
std::string makeTone(const testsupport::ScratchDir& dir, const std::string& name,
                     const std::string& synth, unsigned rate = 44100)
{
    const std::string path = dir.file(name);
    EXPECT_EQ(testsupport::run("sox -n -r " + std::to_string(rate) + " -c 2 -b 24 " +
                            testsupport::quote(path) + " synth 1 " + synth + " fade 0.05 1 0.05"),
              0);
    return path;
}

TEST(VantraModuleTest, LoadsTheLibraryBesideTheProgram)
{
    ASSERT_TRUE(module().loaded());
    EXPECT_STREQ(module().fir_version_string(), "1.0.0");
    EXPECT_NE(platform::moduleFilePath(module().m_dl).find("libvantra.so"), std::string::npos);
    // A library that lacks one entry point leaves a module empty.
    VantraModule other;
    // A separate object is used so that the failed load leaves the shared module alone.
    EXPECT_FALSE(other.load(FAKE_PARTIAL_VANTRA));
    EXPECT_FALSE(other.loaded());
}

TEST(LowpassFilterTest, AttenuatesAboveTheCutoffAndPassesBelowWithoutDelay)
{
    REQUIRE_TOOLS("sox");
    ASSERT_TRUE(module().loaded());
    testsupport::ScratchDir dir;
    const std::string low = makeTone(dir, "low.wav", "sine 1000 gain -6");
    // The two sines start out in separate channels; remix then mixes both into each channel.
    const std::string mixed = makeTone(dir, "mixed.wav", "sine 1000 sine 15000 remix 1,2 1,2 gain -6");

    // Below the cut-off: sample for sample the input (a shift of one frame would be off by
    // 0.07), and as long. The tones fade in and out, so that their edges do not ring.
    {
        auto src = testsupport::openWave(low);
        std::vector<float> in(44100 * 2);
        std::vector<uint8_t> scratch;
        // The reference samples come from a second reader of the same file, so src is still at its
        // start when the filter pulls from it.
        ASSERT_EQ(readSamplesAsFloat(testsupport::openWave(low).get(), &scratch, in.data(), 44100),
                  44100u);
        SoxLowpassFilter lpf(src, 10000);
        EXPECT_EQ(lpf.getSampleFormat().mBitsPerChannel, 32u);
        const std::vector<float> out = readAll<float>(lpf, 1000);
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(out[i], in[i], 2e-4) << i;
        // The position counts frames, so it is half the number of stereo samples read.
        EXPECT_EQ(lpf.getPosition(), 44100u);
    }
    // Above it: the 15 kHz tone is gone and the 1 kHz tone stays, as sox measures them.
    auto src = testsupport::openWave(mixed);
    SoxLowpassFilter lpf(src, 10000);
    const std::string out = dir.file("out.wav");
    EXPECT_EQ(testsupport::writeWave(lpf, out), 44100u);
    // Shows that the input does have energy above 12 kHz, without which the next check would prove
    // nothing. A positive sinc frequency keeps what lies above it, a negative one what lies below.
    EXPECT_GT(testsupport::soxStat(mixed, "RMS lev dB", "sinc 12000"), -20);
    EXPECT_LT(testsupport::soxStat(out, "RMS lev dB", "sinc 12000"), -110);
    EXPECT_NEAR(testsupport::soxStat(out, "RMS lev dB", "sinc -5000"),
                testsupport::soxStat(mixed, "RMS lev dB", "sinc -5000"), 0.01);
}

TEST(LowpassFilterTest, CutoffMustLeaveRoomForTheTransitionBand)
{
    ASSERT_TRUE(module().loaded());
    auto src = testsupport::makeSource<float>(1, 32, true, std::vector<float>(100));
    struct Row {
        int cutoff;
        bool accepted;
    };
    // 44100 * 0.4875 = 21498.75.
    const Row rows[] = {{21498, true}, {21499, false}, {22050, false}, {0, false}, {50, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cutoff);
        // This text survives only when the constructor does not throw, so a single comparison
        // covers both accepted and refused cut-offs.
        std::string error = "(built)";
        try {
            SoxLowpassFilter lpf(src, r.cutoff);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, r.accepted ? "(built)" : "SoxLowpassFilter: invalid target rate");
    }
}

TEST(LowpassFilterTest, ChainAppliesTheLowpassAndTheCheckListsTheLibrary)
{
    ASSERT_TRUE(module().loaded());
    Options opts;
    opts.output_format = kAudioFormatLinearPCM;
    opts.lowpass = 8000;
    opts.verbosity = 0;
    opts.log_file = L"lorv.log";
    auto src = testsupport::makeSource<int32_t>(2, 16, false, std::vector<int32_t>(2000));
    FilterChain chain;
    setupFilterChain(src, &chain, opts);
    // The source itself is the first element and the low-pass the second, so no other stage was
    // added.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_NE(dynamic_cast<SoxLowpassFilter*>(chain[1].get()), nullptr);
    // 1000 stereo frames go in and 2000 float samples come out: the filter keeps the length, and
    // its output is float although the source holds integers.
    EXPECT_EQ(readAll<float>(*chain.back()).size(), 2000u);

    // Standard error is merged in, so the entry is found on either stream. The newlines around the
    // searched text make it match a whole line.
    const std::string listing = testsupport::capture(LORV_BUILD_DIR "/lorv --check 2>&1");
    EXPECT_NE(listing.find("\nlibvantra 1.0.0\n"), std::string::npos) << listing;
}

} // namespace

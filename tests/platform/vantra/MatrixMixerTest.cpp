/*
 * Mixes small in-memory PCM sources through MatrixMixer and compares the samples with values
 * worked out by hand. A matrix row makes one output channel and a column weights one input: a real
 * coefficient scales it, an imaginary one also turns its phase by 90 degrees. The phase and chain
 * tests call module() first, which sets the library search path before it asks for the instance.
 * The last test reaches the same mix through setupFilterChain and a matrix file.
 */
#include "dsp/MatrixMixer.h"
#include "core/Options.h"
#include "dsp/FilterChain.h"
#include "core/StringUtils.h"
#include "platform/system/LibrarySearchPath.h"
#include "tests/support/MemorySource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

using testsupport::makeSource;
using testsupport::readAll;

namespace {

using C = std::complex<float>;

VantraModule& module()
{
    static bool pathSet = [] {
        platform::setLibrarySearchPath({LORV_BUILD_DIR});
        return true;
    }();
    (void)pathSet;
    return VantraModule::instance();
}

std::string mixError(unsigned channels, const Matrix& m)
{
    try {
        // Only the constructor is exercised: no samples are read, so one silent frame is enough.
        MatrixMixer mixer(makeSource<float>(channels, 32, true, std::vector<float>(channels)), m,
                          false);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "ok";
}

TEST(MatrixMixerTest, RealCoefficientsMixAndNormalizeRows)
{
    const std::vector<float> in{0.5f, -0.25f, 0.125f, 0.375f};
    MatrixMixer identity(makeSource<float>(2, 32, true, in, {1, 2}), {{C(1), C(0)}, {C(0), C(1)}},
                         false);
    // The source carries labels 1 and 2, yet the mixer reports none.
    EXPECT_EQ(identity.getChannels(), nullptr);
    EXPECT_EQ(readAll<float>(identity), in);
    // With false as the last argument the row {1, 1} is halved: (0.5 - 0.25) / 2 = 0.125. With
    // true, as in raw below, the sums stay as they are: 2 * 0.5 + 0.25 = 1.25.
    MatrixMixer mono(makeSource<float>(2, 32, true, in), {{C(1), C(1)}}, false);
    EXPECT_EQ(mono.getSampleFormat().mChannelsPerFrame, 1u);
    EXPECT_EQ(readAll<float>(mono), (std::vector<float>{0.125f, 0.25f}));
    MatrixMixer raw(makeSource<float>(2, 32, true, in), {{C(1), C(1)}, {C(2), C(-1)}}, true);
    EXPECT_EQ(readAll<float>(raw), (std::vector<float>{0.25f, 1.25f, 0.5f, -0.125f}));
    EXPECT_EQ(raw.getPosition(), 2u);

    // In turn: no rows, an empty row, rows of unequal length.
    EXPECT_EQ(mixError(2, {}), "invalid/unsupported matrix spec");
    EXPECT_EQ(mixError(2, {{}}), "invalid/unsupported matrix spec");
    EXPECT_EQ(mixError(2, {{C(1), C(0)}, {C(1)}}), "invalid/unsupported matrix spec");
    // Column 1 is shifted by row 0, so row 1 may not have a real part there.
    EXPECT_EQ(mixError(2, {{C(1), C(0, 0.5f)}, {C(0.5f), C(1)}}), "invalid/unsupported matrix spec");
    EXPECT_EQ(mixError(3, {{C(1), C(1)}}), "unmatch number of channels with matrix");
}

TEST(MatrixMixerTest, ImaginaryCoefficientsShiftByAQuarterTurnInLine)
{
    ASSERT_TRUE(module().loaded());
    const double rate = 48000, w = 2 * std::numbers::pi * 1000 / rate;
    const size_t frames = 20000;
    std::vector<float> mono(frames), stereo;
    for (size_t i = 0; i < frames; ++i) {
        mono[i] = float(std::sin(w * double(i)));
        stereo.push_back(mono[i]);
        stereo.push_back(mono[i]);
    }
    // The middle, away from the edges where the shifter rings.
    auto steady = [&](const std::vector<float>& out, auto expected) {
        ASSERT_EQ(out.size(), frames);
        for (size_t i = 6000; i < frames - 6000; ++i)
            ASSERT_NEAR(out[i], expected(double(i)), 0.01) << i;
    };
    MatrixMixer shift(makeSource<float>(1, 32, true, mono, {}, rate), {{C(0, 1)}}, false);
    const std::vector<float> shifted = readAll<float>(shift, 1000);
    // Either direction of the turn is accepted. Frame 10000 is 16 frames into a 48-frame period,
    // where the cosine is -0.5, so the sign is clear.
    const double sign = shifted[10000] * std::cos(w * 10000) > 0 ? 1 : -1;
    steady(shifted, [&](double i) { return sign * std::cos(w * i); });

    // A plain and a shifted column: the plain one is delayed to meet the shifter's output.
    MatrixMixer both(makeSource<float>(2, 32, true, stereo, {}, rate), {{C(1), C(0, 1)}}, false);
    // 777 does not divide 20000, so the last block is a short one of 575 frames.
    steady(readAll<float>(both, 777),
           [&](double i) { return 0.5 * std::sin(w * i) + 0.5 * sign * std::cos(w * i); });
}

TEST(MatrixMixerTest, ChainLoadsTheMatrixFileAndReportsTheMix)
{
    ASSERT_TRUE(module().loaded());
    const std::string path = std::string(LORV_BUILD_DIR) + "/tests/matrix_mixer_test.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // chain reads it.
    std::ofstream(path) << "1 1\n";
    const std::wstring wpath = util::utf8ToWide(path);
    Options opts;
    opts.output_format = kAudioFormatLinearPCM;
    opts.matrix_file = wpath.c_str();
    opts.verbosity = 2;
    FilterChain chain;
    setupFilterChain(makeSource<float>(2, 32, true, std::vector<float>{0.5f, 0.25f}), &chain, opts);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(readAll<float>(*chain.back()), std::vector<float>{0.375f});
    std::remove(path.c_str());
}

} // namespace

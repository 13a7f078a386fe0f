/*
 * Checks the reduction of integer and float samples to a given bit depth, with and without dither,
 * and the conversion to 32-bit float. Each test builds a source in memory, wraps it in a Quantizer
 * and reads it to the end. The constructor takes the source, the target depth, a flag that turns
 * dither off and a flag that asks for float output. Integer results sit at the top of 32-bit
 * words, so one step at 16 bits is 0x10000.
 */
#include "dsp/Quantizer.h"
#include "tests/support/MemorySource.h"

#include <gtest/gtest.h>

#include <cmath>

using testsupport::makeSource;
using testsupport::readAll;

namespace {

// Moves a 24-bit value to the top of a 32-bit word. The shift is done unsigned because
// left-shifting a negative int is not defined in older C++ standards.
int32_t left24(int32_t v) { return int32_t(uint32_t(v) << 8); }

TEST(Quantizer, Rounds24BitIntegersTo16BitsHalfUp)
{
    struct Row {
        int32_t in24;
        int32_t out16;
    };
    // Halves go towards positive infinity: 0x123480 lies midway and gives 0x1235, while -0x123480
    // gives -0x1234 and only -0x123481 reaches -0x1235. Rounding 0x7FFFFF up would overflow, so it
    // must stop at 0x7FFF.
    const std::vector<Row> rows{
        {0x123400 + 0x7F, 0x1234}, {0x123400 + 0x80, 0x1235},   {0x123400 + 0xFF, 0x1235},
        {-0x123400 + 0x7F, -0x1234}, {-0x123400 - 0x80, -0x1234}, {-0x123400 - 0x81, -0x1235},
        {0x7FFFFF, 0x7FFF},          {-0x800000, -0x8000},       {0, 0}};
    std::vector<int32_t> in;
    for (const Row& r : rows)
        in.push_back(left24(r.in24));
    Quantizer q(makeSource<int32_t>(1, 24, false, in), 16, true, false);
    EXPECT_EQ(q.getSampleFormat().mBitsPerChannel, 16u);
    EXPECT_EQ(q.getSampleFormat().mFormatFlags, 20u);
    auto out = readAll<int32_t>(q);
    ASSERT_EQ(out.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(out[i] >> 16, rows[i].out16) << "row " << i;
    EXPECT_EQ(out[6], 2147483646); // the clipped maximum keeps its low bits
}

// Scatters n values over the whole 24-bit range, the same on each run. The product is reduced
// modulo 2^24 and then centred: i = 0 gives -0x800000, and i = 1 gives 0x3779B1 - 0x800000 =
// -0x48864F.
std::vector<int32_t> ramp24(size_t n)
{
    std::vector<int32_t> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(left24(int32_t((i * 2654435761u) % 0x1000000) - 0x800000));
    return v;
}

TEST(Quantizer, DitherStaysWithinOneStepAndIsReproducible)
{
    const auto in = ramp24(20000);
    Quantizer plain(makeSource<int32_t>(2, 24, false, in), 16, true, false);
    Quantizer dithered(makeSource<int32_t>(2, 24, false, in), 16, false, false);
    Quantizer again(makeSource<int32_t>(2, 24, false, in), 16, false, false);
    const auto a = readAll<int32_t>(plain);
    const auto b = readAll<int32_t>(dithered, 333);
    EXPECT_EQ(b, readAll<int32_t>(again, 1000)); // fresh state, same sequence, any block size
    size_t differing = 0;
    double errorSum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(b[i] & 0xFFFF, 0) << i;
        // The difference is taken in 64 bits, since two samples of opposite sign could overflow
        // 32, and is then counted in 16-bit steps.
        const int64_t d = (int64_t(b[i]) - a[i]) / 0x10000;
        if (b[i] != 2147418112) { // the top value, where the clamp decides
            EXPECT_LE(std::abs(d), 1) << i;
        }
        differing += d != 0;
        errorSum += (double(b[i]) - in[i]) / 0x10000;
    }
    // Guards against dither that does nothing: more than a tenth of the samples must differ from
    // plain rounding.
    EXPECT_GT(differing, a.size() / 10);
    EXPECT_LT(std::abs(errorSum / a.size()), 0.05); // no bias
}

TEST(Quantizer, NoDitherAbove18Bits)
{
    const auto in = ramp24(1000);
    // Dither is requested here, yet the output must equal that of the instance with dither turned
    // off.
    Quantizer dithered(makeSource<int32_t>(1, 24, false, in), 20, false, false);
    Quantizer plain(makeSource<int32_t>(1, 24, false, in), 20, true, false);
    EXPECT_EQ(readAll<int32_t>(dithered), readAll<int32_t>(plain));
}

TEST(Quantizer, NarrowerIntegerSourcePassesAndIsAnnouncedAtTheNewDepth)
{
    // The samples already sit at the top of their words, so a greater depth changes only the
    // announced format and not the data, even with dither requested.
    std::vector<int32_t> in{int32_t(0x80000000), 0x12340000, 0x7FFF0000};
    Quantizer q(makeSource<int32_t>(1, 16, false, in), 24, false, false);
    EXPECT_EQ(q.getSampleFormat().mBitsPerChannel, 24u);
    EXPECT_EQ(readAll<int32_t>(q), in);
}

TEST(Quantizer, FloatSourcesOfEveryWidthRoundToIntegers)
{
    // Clipped at both ends, and halves of a step rounded to even.
    const std::vector<double> values{1.0, -1.0, 0.5, -0.5, 2.0, -3.0, 2.5 / 32768, -3.5 / 32768, 0.0};
    // Full scale is 32768 steps, so 1.0 is clipped to 32767. The halves 2.5 and -3.5 go to 2 and
    // -4, unlike the integer path, which rounds halves up.
    const std::vector<int32_t> expect16{32767, -32768, 16384, -16384, 32767, -32768, 2, -4, 0};
    std::vector<float> f(values.begin(), values.end());
    std::vector<uint16_t> h;
    for (float x : f) { // half-precision patterns of the same values
        uint32_t b;
        std::memcpy(&b, &x, 4);
        // Changes the exponent bias from 127 to 15. The smallest non-zero value, 2.5 / 32768 =
        // 1.25 * 2^-14, gets exponent 1 and so is still a normal half. Zero needs its own case
        // because its exponent would come out negative.
        int e = int((b >> 23) & 0xFF) - 127 + 15;
        uint16_t m = uint16_t((b >> 13) & 0x3FF);
        h.push_back(x == 0 ? 0 : uint16_t(((b >> 16) & 0x8000) | (uint32_t(e) << 10) | m));
    }
    std::vector<std::shared_ptr<ISource>> sources{makeSource<double>(1, 64, true, values),
                                                  makeSource<float>(1, 32, true, f),
                                                  makeSource<uint16_t>(1, 16, true, h)};
    for (auto& src : sources) {
        Quantizer q(src, 16, true, false);
        auto out = readAll<int32_t>(q);
        ASSERT_EQ(out.size(), expect16.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], int32_t(uint32_t(expect16[i]) << 16))
                << "width " << src->getSampleFormat().mBitsPerChannel << " row " << i;
    }
    // Not-a-number samples become silence.
    Quantizer nan(makeSource<float>(1, 32, true, std::vector<float>{NAN, -NAN}), 24, true, false);
    EXPECT_EQ(readAll<int32_t>(nan), (std::vector<int32_t>{0, 0}));
    // 32 bits from float: the full integer range, no shift.
    Quantizer q32(makeSource<float>(1, 32, true, std::vector<float>{1.0f, -1.0f, 0.25f}), 32,
                  true, false);
    EXPECT_EQ(q32.getSampleFormat().mFormatFlags, 12u);
    // One step is 2^-31 here: 0.25 becomes 2^29, and 1.0 would be 2^31, which is clipped to the
    // largest int.
    EXPECT_EQ(readAll<int32_t>(q32), (std::vector<int32_t>{2147483647, -2147483647 - 1, 1 << 29}));
}

TEST(Quantizer, DitheredFloatErrorIsBoundedAndUnbiased)
{
    std::vector<float> in;
    // The amplitude of 0.9 keeps the signal clear of the limits, where clipping would add to the
    // measured error.
    for (int i = 0; i < 20000; ++i)
        in.push_back(float(std::sin(i * 0.01) * 0.9));
    Quantizer q(makeSource<float>(1, 32, true, in), 16, false, false);
    auto out = readAll<int32_t>(q);
    double sum = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        double err = (out[i] >> 16) - in[i] * 32768.0;
        EXPECT_LT(std::abs(err), 1.5) << i;
        sum += err;
    }
    EXPECT_LT(std::abs(sum / in.size()), 0.05);
}

TEST(Quantizer, DitherOfFloat32MatchesFloat64SampleForSample)
{
    // 32-bit float input takes a vectorised path where the processor allows, 64-bit float the
    // plain one: the same values must quantize to the same bits, whatever the read sizes, with
    // out-of-range values, infinities and not-a-number among them.
    std::vector<float> f;
    for (int i = 0; i < 10007; ++i) {
        // The first eight of every 37 samples are special values. As 37 is odd, each of them falls
        // on both channels in turn.
        const float special[] = {NAN, INFINITY, -INFINITY, 1.7f, -2.5f, 1.0f, -1.0f, 1e-42f};
        f.push_back(i % 37 < 8 ? special[i % 37] : float(std::sin(i * 0.013) * 0.97));
    }
    // Widened from the floats rather than computed again, so both sources hold exactly the same
    // values.
    const std::vector<double> d(f.begin(), f.end());
    for (unsigned bits : {16u, 8u, 18u}) {
        for (size_t block : {size_t(1000), size_t(7), size_t(4096)}) {
            Quantizer narrow(makeSource<float>(2, 32, true, f), bits, false, false);
            Quantizer wide(makeSource<double>(2, 64, true, d), bits, false, false);
            EXPECT_EQ(readAll<int32_t>(narrow, block), readAll<int32_t>(wide, 1000)) << bits << " bits, block " << block;
        }
    }
}

TEST(Quantizer, FloatOutputConvertsIntegersAndFloat64)
{
    // Integers are scaled by 2^31 whatever their depth, so 1 << 30 becomes 0.5.
    Quantizer fromInt(makeSource<int32_t>(1, 24, false, std::vector<int32_t>{1 << 30, -(1 << 30)}),
                      32, false, true);
    EXPECT_EQ(fromInt.getSampleFormat().mFormatFlags, 9u);
    EXPECT_EQ(readAll<float>(fromInt), (std::vector<float>{0.5f, -0.5f}));
    Quantizer fromDouble(makeSource<double>(2, 64, true, std::vector<double>{0.25, -1}), 32,
                         false, true);
    EXPECT_EQ(fromDouble.getSampleFormat().mBytesPerFrame, 8u);
    EXPECT_EQ(readAll<float>(fromDouble), (std::vector<float>{0.25f, -1.0f}));
}

} // namespace

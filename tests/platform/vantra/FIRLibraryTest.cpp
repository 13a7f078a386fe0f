/*
 * Exercises the vantra C functions for designing low-pass filters and for streaming audio through
 * an FIR filter. Designs are judged by evaluating their frequency response, and streamed output by
 * comparing it with a plain convolution sum over the whole signal. Coefficient arrays go back
 * through vantra_free and filters through vantra_fir_close. A filter holds back output until it
 * has enough input, so the streaming tests go on calling it with no input until nothing more comes
 * out.
 */
#include "platform/vantra/vantra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Coefficients = std::unique_ptr<double, void (*)(void*)>;

// The returned pointer owns the library's array and frees it with the library's own function. A
// refused design gives null, for which the deleter is not run. On entry taps holds the wanted
// length, with 0 leaving the choice to the library; on return it holds the length used.
Coefficients design(double pass, double stop, double nyquist, double attenuation, int* taps)
{
    return {vantra_design_lpf(pass, stop, nyquist, attenuation, taps, 0, -1.0), vantra_free};
}

double responseDb(const double* h, int taps, double frequency, double nyquist)
{
    // Maps the frequency to radians per sample, so that Nyquist becomes pi. The sum below is the
    // filter's transfer function at that one point, and its magnitude does not depend on the
    // delay. An exact zero gives minus infinity, which still passes a stop-band check.
    const double w = std::numbers::pi * frequency / nyquist;
    std::complex<double> sum;
    for (int i = 0; i < taps; ++i)
        sum += h[i] * std::polar(1.0, -w * i);
    return 20 * std::log10(std::abs(sum));
}

TEST(FirLibraryTest, LowpassDesignMeetsItsEdges)
{
    struct Row {
        double pass, stop, nyquist, attenuation;
    };
    const Row rows[] = {{10000, 10551.25, 22050, 120}, {3000, 3600, 24000, 120},
                        {20000, 21000, 48000, 80}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pass);
        int taps = 0;
        Coefficients h = design(r.pass, r.stop, r.nyquist, r.attenuation, &taps);
        ASSERT_TRUE(h);
        // An odd length has a centre tap, so the delay is a whole number of frames, (taps - 1) /
        // 2.
        EXPECT_EQ(taps % 2, 1);
        for (int i = 0; i < taps / 2; ++i)
            ASSERT_EQ(h.get()[i], h.get()[taps - 1 - i]); // linear phase
        // Walks the pass band in steps of a fiftieth of its width; the stop band below takes steps
        // of a two-hundredth.
        for (double f = 0; f <= r.pass; f += r.pass / 50)
            ASSERT_NEAR(responseDb(h.get(), taps, f, r.nyquist), 0, 1e-3) << f;
        for (double f = r.stop; f <= r.nyquist; f += (r.nyquist - r.stop) / 200)
            ASSERT_LT(responseDb(h.get(), taps, f, r.nyquist), -r.attenuation) << f;
    }
    // A fixed length is kept.
    int fixed = 101;
    EXPECT_TRUE(design(1000, 3000, 22050, 60, &fixed));
    EXPECT_EQ(fixed, 101);
}

TEST(FirLibraryTest, InvalidArgumentsAreRefused)
{
    int taps = 0;
    EXPECT_FALSE(design(10000, 23000, 22050, 120, &taps));  // stop band above Nyquist
    EXPECT_FALSE(design(10000, 10000, 22050, 120, &taps));  // no transition band
    EXPECT_FALSE(design(0, 1000, 22050, 120, &taps));
    // The band edges are acceptable here, so the refusal comes from the sixth argument, which
    // design passes as 0.
    EXPECT_EQ(vantra_design_lpf(1000, 2000, 22050, 120, &taps, 1, -1.0), nullptr);
    const double h[3] = {0.25, 0.5, 0.25};
    EXPECT_EQ(vantra_fir_create(0, h, 3, 1), nullptr);
    EXPECT_EQ(vantra_fir_create(1, h, 0, 0), nullptr);
    // The latency must be smaller than the number of taps: with three taps, 3 is refused.
    EXPECT_EQ(vantra_fir_create(1, h, 3, 3), nullptr);
    EXPECT_EQ(vantra_fir_create(1, nullptr, 3, 1), nullptr);
    EXPECT_STRNE(vantra_fir_version_string(), "");
}

// Output frame i is the response's centre over input frame i: sum h[k] x[i + latency - k].
std::vector<double> direct(const std::vector<double>& h, const std::vector<float>& x,
                           unsigned channels, unsigned c, size_t latency)
{
    const size_t frames = x.size() / channels;
    std::vector<double> y(frames);
    for (size_t i = 0; i < frames; ++i)
        for (size_t k = 0; k < h.size(); ++k) {
            // Signed, because k can exceed i + latency. With 31 taps and latency 15, output frame
            // 0 uses x[15] down to x[0] for k = 0 to 15, and later taps fall before the start.
            // Frames outside the signal count as silence at both ends.
            const long j = long(i + latency) - long(k);
            if (j >= 0 && size_t(j) < frames)
                y[i] += h[k] * x[size_t(j) * channels + c];
        }
    return y;
}

TEST(FirLibraryTest, StreamedConvolutionEqualsTheDirectSumAndKeepsTheLength)
{
    // The fixed seed makes coefficients and signal the same on each run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-1, 1);
    struct Row {
        int taps, latency;
        unsigned channels;
        size_t frames;
    };
    // Short and long responses (several partitions), latency 0 and centred.
    const Row rows[] = {{31, 15, 3, 3000}, {1001, 500, 2, 7000}, {257, 0, 1, 2000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.taps);
        std::vector<double> h(size_t(r.taps));
        // Dividing by the length keeps the sum of the absolute coefficients at or below 1, so
        // output stays within -1 to 1 and one tolerance fits all lengths.
        for (double& v : h)
            v = uniform(rng) / r.taps;
        std::vector<float> x(r.frames * r.channels);
        for (float& v : x)
            v = uniform(rng);
        std::unique_ptr<vantra_fir_t, void (*)(vantra_fir_t*)> fir(
            vantra_fir_create(int(r.channels), h.data(), r.taps, r.latency), vantra_fir_close);
        ASSERT_TRUE(fir);

        // Irregular pieces in, irregular room out, then drain with no input.
        std::vector<float> y;
        // Holds 400 frames, the largest room the loop below asks for.
        std::vector<float> out(400 * r.channels);
        size_t at = 0, step = 0;
        for (;;) {
            // Piece sizes run from 1 to 300 frames, starting 1, 38, 75. The cap makes this 0 once
            // the input is used up, which begins the drain.
            unsigned in = unsigned(std::min<size_t>(1 + (step * 37) % 300, r.frames - at));
            unsigned room = unsigned(1 + (step * 53) % 400);
            ++step;
            // Both counts are updated by the call: in becomes the frames consumed and room the
            // frames produced.
            ASSERT_EQ(vantra_fir_process(fir.get(), x.data() + at * r.channels, out.data(), &in,
                                         &room),
                      0);
            at += in;
            y.insert(y.end(), out.begin(), out.begin() + long(room * r.channels));
            // No output alone does not mean the end, since the filter may still be gathering
            // input. All input must be used and a call without input must produce nothing.
            if (at == r.frames && in == 0 && room == 0)
                break;
        }
        ASSERT_EQ(y.size(), x.size());
        for (unsigned c = 0; c < r.channels; ++c) {
            const std::vector<double> expected = direct(h, x, r.channels, c, size_t(r.latency));
            for (size_t i = 0; i < r.frames; ++i)
                ASSERT_NEAR(y[i * r.channels + c], expected[i], 2e-5) << c << " " << i;
        }
    }
}

TEST(FirLibraryTest, StridedChannelsMatchInterleavedOnes)
{
    // Five symmetric taps, used with latency 2, the centre, so output lines up with input. Their
    // absolute values sum to 1, so filtered samples cannot reach the 9.0 that marks untouched
    // ones.
    const std::vector<double> h{0.1, -0.2, 0.4, -0.2, 0.1};
    std::vector<float> frames(4 * 300); // four interleaved channels; filter channels 1 and 3
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = float(std::sin(0.01 * double(i * i % 1000)));
    vantra_fir_t* fir = vantra_fir_create(2, h.data(), 5, 2);
    std::vector<float> out(4 * 300, 9.0f);
    // Each pointer starts at its channel's first sample, and the stride of 4 steps over the other
    // channels.
    const float* in[2] = {frames.data() + 1, frames.data() + 3};
    float* dst[2] = {out.data() + 1, out.data() + 3};
    unsigned n = 300, room = 300, total = 0;
    ASSERT_EQ(vantra_fir_process_ni(fir, in, dst, 4, 4, &n, &room), 0);
    EXPECT_EQ(n, 300u);
    total += room;
    while (true) {
        // Room is limited to what is left of the 300 frames, so the tail cannot run past the
        // buffer.
        unsigned none = 0, more = 300 - total;
        float* tail[2] = {dst[0] + total * 4, dst[1] + total * 4};
        ASSERT_EQ(vantra_fir_process_ni(fir, in, tail, 4, 4, &none, &more), 0);
        if (more == 0)
            break;
        total += more;
    }
    vantra_fir_close(fir);
    EXPECT_EQ(total, 300u);
    for (unsigned c : {1u, 3u}) {
        const std::vector<double> expected = direct(h, frames, 4, c, 2);
        for (size_t i = 0; i < 300; ++i)
            ASSERT_NEAR(out[i * 4 + c], expected[i], 1e-5);
    }
    for (size_t i = 0; i < 300; ++i) // untouched channels
        ASSERT_EQ(out[i * 4], 9.0f);
}

} // namespace

// Quantized output written as WAV and read back by independent tools.
#include "core/WaveSink.h"
#include "core/Options.h"
#include "dsp/FilterChain.h"
#include "input/InputFactory.h"
#include "core/StringUtils.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace testsupport;

namespace {

// Has sox write the samples as headerless 64-bit floats and copies the bytes into doubles, 8 per
// sample. Full scale is 1.0, whatever depth the file has.
std::vector<double> decodeToDouble(const std::string& path)
{
    const std::string raw = capture("sox " + quote(path) + " -t f64 -e floating-point -");
    std::vector<double> v(raw.size() / 8);
    std::memcpy(v.data(), raw.data(), v.size() * 8);
    return v;
}

TEST(BitDepthOutput, QuantizedWavMatchesTheFloatSourceWithinItsStep)
{
    REQUIRE_TOOLS("sox", "ffprobe");
    ScratchDir dir;
    const std::string input = dir.file("float.wav");
    ASSERT_EQ(run("sox -n -r 48000 -c 1 -b 32 -e floating-point " + quote(input) +
                  " synth 1 sine 997 gain -6"),
              0);
    const std::vector<double> original = decodeToDouble(input);
    ASSERT_EQ(original.size(), 48000u);

    struct Row {
        int bits;
        bool noDither;
        double maxErrorSteps; // largest error in steps of the output depth
    };
    // Rounding alone is off by at most half a step. Only the 16-bit row with dither on is allowed
    // more, 1.5 steps; the 24-bit row must stay within plain rounding though its noDither is
    // false.
    for (Row r : {Row{24, false, 0.5}, Row{16, true, 0.5}, Row{16, false, 1.5}}) {
        SCOPED_TRACE(util::format("-b %d%s", r.bits, r.noDither ? " --no-dither" : ""));
        // The factory is one shared instance, so its cache is emptied before the same path is
        // opened again.
        InputFactory::instance().clearCache();
        auto src = InputFactory::instance().open(util::utf8ToWide(input).c_str());
        Options opts;
        opts.output_format = kAudioFormatLinearPCM;
        opts.bits_per_sample = r.bits;
        opts.no_dither = r.noDither;
        FilterChain chain;
        setupFilterChain(src, &chain, opts);
        ISource& back = *chain.back();

        const std::string output = dir.file("out.wav");
        {
            WaveSink sink(openFile(output, "wb"), back.length(), back.getSampleFormat(), 4);
            std::vector<uint8_t> buf(4096 * back.getSampleFormat().mBytesPerFrame);
            // readSamples counts in frames, and 0 ends the stream; the sink is given the byte
            // count as well as the frame count.
            while (size_t n = back.readSamples(buf.data(), 4096))
                sink.writeSamples(buf.data(), n * back.getSampleFormat().mBytesPerFrame, n);
            sink.finish();
        }
        EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name,bits_per_sample -of "
                          "csv=p=0 " + quote(output)),
                  util::format("pcm_s%dle,%d\n", r.bits, r.bits));
        const std::vector<double> decoded = decodeToDouble(output);
        ASSERT_EQ(decoded.size(), original.size());
        // The range from -1 to 1 is split into 2^bits steps, so one step is 2^(1 - bits): 1/32768
        // at 16 bits.
        const double step = std::ldexp(1.0, 1 - r.bits);
        double maxError = 0, sum = 0;
        for (size_t i = 0; i < decoded.size(); ++i) {
            const double e = (decoded[i] - original[i]) / step;
            maxError = std::max(maxError, std::abs(e));
            sum += e;
        }
        EXPECT_LE(maxError, r.maxErrorSteps + 1e-6);
        // The errors are summed with their signs, so rounding in both directions cancels out;
        // cutting off instead of rounding would leave a mean of about half a step and fail.
        EXPECT_LT(std::abs(sum / double(decoded.size())), 0.02);
        if (!r.noDither && r.bits == 16) {
            EXPECT_GT(maxError, 0.5); // the noise is really there
        }
    }
    InputFactory::instance().clearCache();
}

} // namespace

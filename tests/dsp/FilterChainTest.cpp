/*
 * Builds filter chains from small sources and many option sets, then checks which stages were
 * inserted, in what order, and what format comes out. The chain begins with the source, so a size
 * of one means that no processing was needed. Stages are recognised by dynamic type, and some
 * tests also read samples through the last one. Log lines are part of the expected behaviour: they
 * go to one temporary file shared by the tests, and each capture reads from the position where it
 * began. Invalid option combinations are checked through the text of the exception.
 */
#include "dsp/FilterChain.h"

#include "core/Log.h"
#include "core/StringUtils.h"
#include "core/WaveSource.h"
#include "coreaudio/CoreAudioResampler.h"
#include "core/Options.h"
#include "dsp/ChannelMapper.h"
#include "dsp/PipedReader.h"
#include "dsp/Quantizer.h"
#include "dsp/SoxrResampler.h"
#include "tests/support/MemorySource.h"
#include "tests/support/BuildToolbox.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace testsupport;

using testsupport::MemorySource;
using testsupport::readAll;

namespace {

// Everything the Log writes from here on, read back per test.
class LogCapture {
public:
    // Remembers the current end of the shared log file, so output of earlier tests stays out of
    // this capture. Create it before the call whose messages are wanted.
    LogCapture() : m_start(std::ftell(stream().get())) {}
    // Can be called repeatedly, since it rereads from the start mark each time and does not
    // consume anything.
    std::string text()
    {
        FILE* fp = stream().get();
        // Buffered text is written out first.
        std::fflush(fp);
        const long end = std::ftell(fp);
        std::string s(size_t(end - m_start), '\0');
        std::fseek(fp, m_start, SEEK_SET);
        // Shrinks the string to what was really read, in case that is less than the measured span.
        s.resize(std::fread(s.data(), 1, s.size(), fp));
        // Puts the position back at the end so that later messages are appended and later captures
        // start there. The C library also demands a repositioning between reading and writing the
        // same stream.
        std::fseek(fp, 0, SEEK_END);
        return s;
    }

private:
    static std::shared_ptr<FILE> stream()
    {
        // Created on first use and registered with the Log once. Later captures share this file,
        // which is why each needs its own start offset.
        static std::shared_ptr<FILE> fp = [] {
            std::shared_ptr<FILE> f(std::tmpfile(), std::fclose);
            Log::instance()->enable_stream(f);
            return f;
        }();
        return fp;
    }
    long m_start;
};

// Baseline options for one output format. The AAC formats also get a control mode and bitrate,
// while the others keep the defaults of those two fields. Tests then change just the fields they
// are about.
Options encodeOptions(uint32_t format)
{
    Options o;
    o.output_format = format;
    if (format == kAudioFormatMPEG4AAC || format == kAudioFormatMPEG4AAC_HE) {
        o.control_mode = 3;
        o.bitrate = 90;
    }
    o.quality = 2;
    return o;
}

// Zero-filled source in the pipeline's own format. The byte count comes from mBytesPerFrame and
// not from the bit depth, so it fits whatever container the format uses. It is enough for tests
// that look at the structure of a chain and not at its sound.
std::shared_ptr<MemorySource> silence(unsigned channels, unsigned bits, bool isFloat,
                                      double rate = 44100, ChannelLabels labels = {},
                                      size_t frames = 64)
{
    const auto asbd = util::pipelineFormat(rate, channels, bits, isFloat);
    return std::make_shared<MemorySource>(asbd, std::vector<uint8_t>(frames * asbd.mBytesPerFrame),
                                          std::move(labels));
}

// Counts stages by dynamic type, so objects of a class derived from T are counted as well.
template <typename T> size_t countStages(const FilterChain& chain)
{
    return size_t(std::count_if(chain.begin(), chain.end(),
                                [](const auto& s) { return dynamic_cast<T*>(s.get()) != nullptr; }));
}

// Counts both resampler kinds, so that tests about rates need not care which of them the chain
// chose.
size_t countResamplers(const FilterChain& chain)
{
    return countStages<CoreAudioResampler>(chain) + countStages<SoxrResampler>(chain);
}

// Points the program at the build's toolbox before each test, then offers two ways to build a
// chain: one returns it, the other turns a failure into text.
class FilterChainTest : public ::testing::Test {
protected:
    void SetUp() override { useBuildToolbox(); }
    FilterChain build(std::shared_ptr<ISeekableSource> src, const Options& opts)
    {
        FilterChain chain;
        setupFilterChain(src, &chain, opts);
        // The source must remain the first element, since the size checks in the tests count it.
        // EXPECT is used because GoogleTest's ASSERT macros do not compile in a function that
        // returns a value.
        EXPECT_EQ(chain.front(), src);
        return chain;
    }
    // Gives the exception's message, or the marker "(built)" when setup succeeded, so that success
    // and failure can be compared with the same kind of check.
    std::string buildError(std::shared_ptr<ISeekableSource> src, const Options& opts)
    {
        try {
            build(src, opts);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(built)";
    }
};

TEST_F(FilterChainTest, StereoCdRateIntoAacIsOnlyTheFloatConversion)
{
    LogCapture log;
    auto chain = build(silence(2, 16, false), encodeOptions(kAudioFormatMPEG4AAC));
    ASSERT_EQ(chain.size(), 2u);
    auto* q = dynamic_cast<Quantizer*>(chain[1].get());
    ASSERT_NE(q, nullptr);
    // 9 is kAudioFormatFlagIsFloat (1) plus kAudioFormatFlagIsPacked (8).
    EXPECT_EQ(q->getSampleFormat().mFormatFlags, 9u);
    EXPECT_EQ(q->getSampleFormat().mBitsPerChannel, 32u);
    EXPECT_EQ(log.text(), "");

    // A float32 input needs nothing at all.
    EXPECT_EQ(build(silence(2, 32, true), encodeOptions(kAudioFormatMPEG4AAC)).size(), 1u);
}

// A row is read in this order: a non-null error means that setup must throw that text and the
// other expectations are ignored; an empty order means that the chain is just the source;
// otherwise both order and labels are compared.
struct LayoutCase {
    const char* name;
    ChannelLabels labels;
    std::vector<uint32_t> expectedOrder; // empty: no mapper
    ChannelLabels expectedLabels;
    const char* error;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ChannelOrderTable : public FilterChainTest,
                          public ::testing::WithParamInterface<LayoutCase> {};

// Feeds one frame whose samples carry their own channel number, so the output shows directly which
// input channel landed in which place.
TEST_P(ChannelOrderTable, SortsLabelledInputsIntoMaskOrder)
{
    const LayoutCase& c = GetParam();
    const unsigned n = unsigned(c.labels.size());
    // Channel i holds i + 1 in the upper half of the 32-bit container, where the 16 valid bits
    // are. Channel 3 is therefore 3 << 16, matching the 1-based numbers of the expected order.
    std::vector<int32_t> samples;
    for (unsigned i = 0; i < n; ++i)
        samples.push_back(int32_t(i + 1) << 16);
    auto src = testsupport::makeSource<int32_t>(n, 16, false, samples, c.labels);
    Options opts = encodeOptions(kAudioFormatLinearPCM);
    // Handled first, because a plain build would let the exception escape.
    if (c.error) {
        EXPECT_EQ(buildError(src, opts), c.error);
        return;
    }
    auto chain = build(src, opts);
    if (c.expectedOrder.empty()) {
        EXPECT_EQ(chain.size(), 1u);
        return;
    }
    // Exactly one stage behind the source: sorting and relabelling happen in the same mapper.
    ASSERT_EQ(chain.size(), 2u);
    ASSERT_NE(dynamic_cast<ChannelMapper*>(chain.back().get()), nullptr);
    ASSERT_NE(chain.back()->getChannels(), nullptr);
    EXPECT_EQ(*chain.back()->getChannels(), c.expectedLabels);
    std::vector<int32_t> expected;
    for (uint32_t o : c.expectedOrder)
        expected.push_back(int32_t(o) << 16);
    EXPECT_EQ(readAll<int32_t>(*chain.back()), expected);
}

// rear51 keeps its sample order but still needs a mapper, because labels 33 and 34 become 5 and 6.
// In rear71 places 5 and 6 are taken by channels 7 and 8, and the former 5 and 6 move behind them
// as 10 and 11. The set 5, 6, 10, 11, 33 passes untouched while it is ascending and is refused
// once it would need sorting.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelOrderTable,
    ::testing::Values(
        LayoutCase{"stereo", {1, 2}, {}, {}, nullptr},
        LayoutCase{"centreFirst", {3, 1, 2}, {2, 3, 1}, {1, 2, 3}, nullptr},
        LayoutCase{"rear51", {1, 2, 3, 4, 33, 34}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, nullptr},
        LayoutCase{"rear71", {1, 2, 3, 4, 5, 6, 33, 34}, {1, 2, 3, 4, 7, 8, 5, 6},
                   {1, 2, 3, 4, 5, 6, 10, 11}, nullptr},
        LayoutCase{"monoAndHeadphones", {302, 301}, {2, 1}, {1, 2}, nullptr},
        LayoutCase{"directAndRearAscending", {5, 6, 10, 11, 33}, {}, {}, nullptr},
        LayoutCase{"directAndRearShuffled", {6, 5, 10, 11, 33}, {}, {},
                   "Not supported channel layout"},
        // Two channels that would share one place in the mask.
        LayoutCase{"monoBesideCentre", {42, 3}, {}, {}, "Not supported channel layout"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterChainTest, ChanmapAndChanmaskMustFitTheChannelCount)
{
    Options opts = encodeOptions(kAudioFormatLinearPCM);
    // A mask of zero inserts nothing and raises no mismatch, although it has no bits for six
    // channels.
    opts.chanmask = 0;
    EXPECT_EQ(build(silence(6, 16, false), opts).size(), 1u);
    // Two bits are set against six channels.
    opts.chanmask = 3;
    EXPECT_EQ(buildError(silence(6, 16, false), opts), "unmatch --chanmask with input");
    // Bits 2, 3, 9 and 10 are set, and a label is the bit number plus one, which gives 3, 4, 10
    // and 11.
    opts.chanmask = 0x60C; // relabels, samples stay
    auto chain = build(silence(4, 16, false), opts);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(*chain.back()->getChannels(), (ChannelLabels{3, 4, 10, 11}));

    Options mapped = encodeOptions(kAudioFormatLinearPCM);
    // Three entries fail against a stereo source and fit the three-channel source below.
    mapped.chanmap = {2, 1, 3};
    EXPECT_EQ(buildError(silence(2, 16, false), mapped),
              "nchannels of input and --chanmap spec unmatch");
    auto src = testsupport::makeSource<int32_t>(3, 16, false, std::vector<int32_t>{1, 2, 3});
    EXPECT_EQ(readAll<int32_t>(*build(src, mapped).back()), (std::vector<int32_t>{2, 1, 3}));
}

TEST_F(FilterChainTest, AacRatesAreFittedToTheCodecsList)
{
    struct Row {
        double input;
        double expected;
    };
    // 46050 is exactly halfway between 44100 and 48000 and goes to the lower rate; one hertz more
    // goes to the upper. Inputs outside the list end at its nearest edge, such as 96000 at 48000
    // and 7000 at 8000.
    for (Row r : {Row{44100, 44100}, Row{96000, 48000}, Row{46050, 44100}, Row{46051, 48000},
                  Row{7000, 8000}}) {
        LogCapture log;
        Options opts = encodeOptions(kAudioFormatMPEG4AAC);
        opts.verbosity = 0;
        auto chain = build(silence(2, 32, true, r.input), opts);
        EXPECT_EQ(chain.back()->getSampleFormat().mSampleRate, r.expected) << r.input;
        // A rate that is already accepted must not cost a resampler, and then no rate line is
        // expected either.
        EXPECT_EQ(countResamplers(chain), r.input == r.expected ? 0u : 1u);
        // The rate line is printed whatever the verbosity.
        EXPECT_EQ(log.text(), r.input == r.expected
                                  ? std::string()
                                  : util::format("%gHz -> %gHz\n", r.input, r.expected));
    }
    // HE-AAC lists fewer rates.
    auto he = build(silence(2, 32, true, 22050), encodeOptions(kAudioFormatMPEG4AAC_HE));
    // The same 22050 Hz would be far below the result: the lowest rate is taken when the input
    // lies under the list for this encoder setup.
    EXPECT_EQ(he.back()->getSampleFormat().mSampleRate, 32000);
}

TEST_F(FilterChainTest, AutomaticRateAppliesOnlyToAac)
{
    Options alac = encodeOptions(kAudioFormatAppleLossless);
    // Rate 0 asks for an automatic choice. For ALAC it leaves 96000 Hz alone, so no stage is
    // added.
    alac.rate = 0;
    EXPECT_EQ(build(silence(2, 16, false, 96000), alac).size(), 1u);

    Options aac = encodeOptions(kAudioFormatMPEG4AAC);
    aac.rate = 0;
    aac.control_mode = 0;
    aac.bitrate = 24; // a low CBR rate: the encoder asks for a low sample rate
    auto chain = build(silence(2, 16, false, 48000), aac);
    const double rate = chain.back()->getSampleFormat().mSampleRate;
    // The exact rate is the encoder's decision, so the test just bounds it, then requires that a
    // resampler is present precisely when the rate changed.
    EXPECT_LE(rate, 48000);
    EXPECT_EQ(countResamplers(chain), rate == 48000 ? 0u : 1u);
}

// Frequency estimate from the zero crossings of one channel.
double measuredFrequency(const std::vector<float>& s, unsigned channels, double rate)
{
    // Looks at channel 0 and records the frames of the first and last sign change. N crossings
    // span (N - 1) / 2 periods: 21 crossings over 441 frames at 44100 Hz are 10 periods in 10 ms,
    // so 1000 Hz. Measuring between crossings leaves out the partial periods at both ends. The
    // signal needs at least two crossings.
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = channels; i < s.size(); i += channels)
        if ((s[i - channels] < 0) != (s[i] < 0)) {
            if (!crossings)
                first = i / channels;
            last = i / channels;
            ++crossings;
        }
    return (crossings - 1) / 2.0 * rate / double(last - first);
}

TEST_F(FilterChainTest, ResamplingKeepsFrequencyAndLength)
{
    REQUIRE_TOOLS("sox");
    testsupport::ScratchDir dir;
    const std::string path = dir.file("tone48k.wav");
    ASSERT_EQ(testsupport::run("sox -n -r 48000 -c 2 -b 24 " + testsupport::quote(path) +
                            " synth 2 sine 1000 gain -3"),
              0);
    auto src = std::make_shared<WaveSource>(testsupport::openFile(path, "rb"), false);

    LogCapture log;
    Options opts = encodeOptions(kAudioFormatLinearPCM);
    opts.rate = 44100;
    opts.native_resampler = true;
    opts.native_resampler_quality = 300; // clamped to 127
    opts.log_file = L"lorv.log";
    auto chain = build(src, opts);
    ASSERT_EQ(countStages<CoreAudioResampler>(chain), 1u);
    EXPECT_EQ(log.text(), "48000Hz -> 44100Hz\nUsing CoreAudio SRC: complexity bats quality 127\n");
    ISource& back = *chain.back();
    EXPECT_EQ(back.getSampleFormat().mSampleRate, 44100);
    // Two seconds: 96000 input frames times 44100 / 48000.
    EXPECT_EQ(back.length(), 88200u);
    auto out = readAll<float>(back, 4096);
    // The announced length is exact, while the number of frames delivered may differ by up to 64.
    EXPECT_NEAR(double(out.size() / 2), 88200.0, 64);
    EXPECT_NEAR(measuredFrequency(out, 2, 44100), 1000.0, 1.0);
    float peak = 0;
    // Takes the middle half, away from the filter's transients at the start and end.
    for (size_t i = out.size() / 4; i < out.size() * 3 / 4; ++i)
        peak = std::max(peak, std::abs(out[i]));
    // The tone was made at -3 dB, and 10^(-3/20) is about 0.708, so the level has survived the
    // conversion.
    EXPECT_NEAR(peak, 0.708, 0.01);
}

TEST_F(FilterChainTest, HalfFloatIsWidenedBeforeTheToolboxResampler)
{
    Options opts = encodeOptions(kAudioFormatLinearPCM);
    opts.rate = 48000;
    opts.native_resampler = true;
    auto chain = build(silence(1, 16, true), opts);
    // Source, widening to float32, resampler. The order matters, since the resampler must already
    // receive 32-bit samples.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_NE(dynamic_cast<Quantizer*>(chain[1].get()), nullptr);
    EXPECT_EQ(chain[1]->getSampleFormat().mBitsPerChannel, 32u);
    EXPECT_NE(dynamic_cast<CoreAudioResampler*>(chain[2].get()), nullptr);
}

TEST_F(FilterChainTest, BitDepthStage)
{
    struct Row {
        uint32_t format;
        unsigned inBits;
        bool inFloat;
        int bits;
        size_t quantizers;
        unsigned outBits;
        bool outFloat;
    };
    // The expected output depends on the target as well as on the bit count: 32 bits mean integers
    // for ALAC but float for linear PCM, so 32-bit integer PCM input is still converted. A depth
    // equal to the input's adds no stage.
    const Row rows[] = {
        {kAudioFormatAppleLossless, 24, false, 24, 0, 24, false},
        {kAudioFormatAppleLossless, 24, false, 16, 1, 16, false},
        {kAudioFormatAppleLossless, 32, true, 32, 1, 32, false}, // ALAC takes integers
        {kAudioFormatLinearPCM, 32, true, 32, 0, 32, true},
        {kAudioFormatLinearPCM, 32, false, 32, 1, 32, true},
        {kAudioFormatLinearPCM, 16, false, 24, 1, 24, false},
        {kAudioFormatMPEG4AAC, 24, false, 16, 1, 32, true}, // only the float conversion
    };
    for (const Row& r : rows) {
        LogCapture log;
        Options opts = encodeOptions(r.format);
        opts.bits_per_sample = r.bits;
        opts.verbosity = 2;
        auto src = silence(2, r.inBits, r.inFloat);
        auto chain = build(src, opts);
        // A reference into the last stage, valid while the chain is alive.
        const auto& out = chain.back()->getSampleFormat();
        SCOPED_TRACE(util::format("format %08x in %u bits -b %d", r.format, r.inBits, r.bits));
        EXPECT_EQ(countStages<Quantizer>(chain), r.quantizers);
        EXPECT_EQ(out.mBitsPerChannel, r.outBits);
        EXPECT_EQ(bool(out.mFormatFlags & kAudioFormatFlagIsFloat), r.outFloat);
        const std::string text = log.text();
        const bool aac = r.format == kAudioFormatMPEG4AAC;
        EXPECT_EQ(text.find("WARNING: --bits-per-sample has no effect for AAC\n") != std::string::npos, aac);
        // The AAC row also has one quantizer, but that is the float conversion and not the
        // requested depth, so it gets the warning and no "Convert to" line.
        EXPECT_EQ(text.find("Convert to") != std::string::npos, !aac && r.quantizers == 1);
        // Names the format at both ends of the chain; the AAC row, for example, reads "Format:
        // int24 -> float32".
        const std::string formatLine =
            util::format("Format: %s%u -> %s%u\n", r.inFloat ? "float" : "int", r.inBits,
                         r.outFloat ? "float" : "int", r.outBits);
        EXPECT_NE(text.find(formatLine), std::string::npos) << text;
    }
}

TEST_F(FilterChainTest, LogFileAloneDoesNotPrintTheLayoutAndFormatLines)
{
    LogCapture log;
    Options opts = encodeOptions(kAudioFormatLinearPCM);
    opts.log_file = L"lorv.log";
    opts.bits_per_sample = 16;
    // Labels 2, 1 call for a reordering and 24 to 16 bits for a quantizer, so both stages have
    // something to report. The chain is dropped at once, since just the log counts here.
    build(testsupport::makeSource<int32_t>(2, 24, false, std::vector<int32_t>{0, 0}, {2, 1}), opts);
    EXPECT_EQ(log.text(), "Convert to 16 bit\n");
}

TEST_F(FilterChainTest, FirStagesAreSkippedWithoutTheLibrary)
{
    // This test program does not find the FIR library: the mixer and the lowpass are skipped
    // with a warning.
    LogCapture log;
    Options opts = encodeOptions(kAudioFormatAppleLossless);
    opts.verbosity = 0;
    opts.matrix_preset = L"stereo";
    opts.lowpass = 12000;
    // The source stands alone because both requested stages drop out and 16-bit ALAC needs no
    // conversion. The warnings appear even with verbosity 0.
    EXPECT_EQ(build(silence(2, 16, false), opts).size(), 1u);
    EXPECT_EQ(log.text(), "WARNING: mixer requires libvantra. Mixing disabled\n"
                          "WARNING: --lowpass requires libvantra. LPF disabled\n");
    // Runs on machines reporting at least two hardware threads. The standard allows a result of 0
    // when the number is unknown, and then this part is skipped too.
    if (std::thread::hardware_concurrency() >= 2) {
        // The read-ahead goes last, behind the float conversion of AAC.
        LogCapture threadLog;
        Options threaded = encodeOptions(kAudioFormatMPEG4AAC);
        threaded.threading = true;
        threaded.verbosity = 2;
        FilterChain chain = build(silence(2, 16, false), threaded);
        ASSERT_EQ(chain.size(), 3u);
        EXPECT_NE(dynamic_cast<Quantizer*>(chain[1].get()), nullptr);
        EXPECT_NE(dynamic_cast<PipedReader*>(chain[2].get()), nullptr);
        // The 64 stereo frames must come through the reader completely, with nothing lost at the
        // end of the stream.
        EXPECT_EQ(readAll<float>(*chain.back()).size(), 64u * 2);
        EXPECT_NE(threadLog.text().find("Enable threading\n"), std::string::npos);
    }
    // The read-ahead is only for encodes.
    Options peak = encodeOptions(fourcc("peak"));
    peak.threading = true;
    EXPECT_EQ(build(silence(2, 16, false), peak).size(), 1u);
}

TEST_F(FilterChainTest, EncoderLayoutIsCheckedBeforeAnyWork)
{
    // Nine channels without labels have no encoder layout.
    EXPECT_NE(buildError(silence(9, 16, false), encodeOptions(kAudioFormatMPEG4AAC)), "(built)");
    // The same source builds for linear PCM, so the refusal above comes from the AAC target and
    // not from the nine channels as such.
    EXPECT_EQ(buildError(silence(9, 16, false), encodeOptions(kAudioFormatLinearPCM)), "(built)");
}

} // namespace

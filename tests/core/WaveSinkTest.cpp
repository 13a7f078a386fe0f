/*
 * Writes generated samples through WaveSink to files and pipes, then checks the header bytes and
 * reads the samples back through WaveSource and, where installed, through ffmpeg and sox.
 * randomSamples() produces data in the pipeline layout, writeWav() sends it in two blocks and
 * finishes the sink, and readAll() collects what the source returns. The header tests depend on
 * the length hint and on whether the output can seek, since these decide if room is reserved and
 * if sizes can be filled in later. Error tests use a full device and a pipe without a reader.
 */
#include "core/WaveSink.h"

#include "core/SampleUtils.h"
#include "core/WaveSource.h"
#include "tests/support/Files.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <stdexcept>

using namespace testsupport;

namespace {

// Exposes the size limit so that the RF64 path runs on a few kilobytes.
class SmallLimitWaveSink : public WaveSink {
public:
    SmallLimitWaveSink(std::shared_ptr<FILE> fp, uint64_t hint, const AudioStreamBasicDescription& f,
                       uint64_t limit)
        : WaveSink(std::move(fp), hint, f, 0, limit)
    {
    }
};

struct Format {
    const char* name;
    unsigned channels, bits;
    bool isFloat;
    uint32_t mask;
    const char* ffmpegRaw;   // raw format ffmpeg decodes to for comparison, null to skip
};

// Samples in the pipeline layout: integers left-justified with the bits below their valid bits
// zero, 24-bit floats with a zero low byte.
std::vector<uint8_t> randomSamples(const AudioStreamBasicDescription& f, size_t frames, unsigned seed)
{
    std::mt19937 rng(seed);
    size_t n = frames * f.mChannelsPerFrame;
    std::vector<uint8_t> out(frames * f.mBytesPerFrame);
    if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        for (size_t i = 0; i < n; ++i) {
            if (f.mBitsPerChannel == 64) {
                double v = d(rng);
                std::memcpy(&out[8 * i], &v, 8);
            } else if (f.mBitsPerChannel == 16) {
                // Random bit patterns may be NaN or infinity as half floats, which does no harm
                // since the tests compare bytes.
                uint16_t h = uint16_t(rng());
                std::memcpy(&out[2 * i], &h, 2);
            } else {
                float v = float(d(rng));
                uint32_t u;
                std::memcpy(&u, &v, 4);
                if (f.mBitsPerChannel == 24)
                    u &= 0xFFFFFF00u;
                std::memcpy(&out[4 * i], &u, 4);
            }
        }
    } else {
        // For 20 bits this gives ~0xFFF = 0xFFFFF000, which clears the low 12 bits.
        uint32_t keep = f.mBitsPerChannel == 32 ? ~0u : ~((1u << (32 - f.mBitsPerChannel)) - 1);
        for (size_t i = 0; i < n; ++i) {
            uint32_t v = uint32_t(rng()) & keep;
            // Sets the first two samples to the lowest and highest values, for 20 bits 0x80000000
            // and 0x7FFFF000, so that sign and clipping errors show.
            if (i < 2)
                v = i == 0 ? 0x80000000u : (0x7FFFFFFFu & keep);   // both extremes
            std::memcpy(&out[4 * i], &v, 4);
        }
    }
    return out;
}

void writeWav(const std::shared_ptr<FILE>& fp, const AudioStreamBasicDescription& f, uint32_t mask,
              uint64_t hint, std::vector<uint8_t> samples)
{
    WaveSink sink(fp, hint, f, mask);
    // Two blocks of different sizes; the sink may rewrite them, so hand it copies.
    size_t half = (samples.size() / f.mBytesPerFrame / 3) * f.mBytesPerFrame;
    // The first block holds a third of the frames, rounded down, so 3001 frames split into 1000
    // and 2001. Splitting at a multiple of mBytesPerFrame keeps frames whole.
    std::vector<uint8_t> a(samples.begin(), samples.begin() + long(half));
    std::vector<uint8_t> b(samples.begin() + long(half), samples.end());
    sink.writeSamples(a.data(), a.size(), a.size() / f.mBytesPerFrame);
    sink.writeSamples(b.data(), b.size(), b.size() / f.mBytesPerFrame);
    // Called explicitly so that a write error throws here; the destructor would swallow it.
    sink.finish();
}

std::vector<uint8_t> readAll(WaveSource& src)
{
    const auto& f = src.getSampleFormat();
    std::vector<uint8_t> out, buf(1000 * f.mBytesPerFrame);
    size_t n;
    // A read may return fewer frames than asked, and 0 ends the loop; just the n frames filled are
    // appended.
    while ((n = src.readSamples(buf.data(), 1000)) > 0)
        out.insert(out.end(), buf.begin(), buf.begin() + long(n * f.mBytesPerFrame));
    return out;
}

// A nonzero mask has as many bits set as there are channels: 0x63F has eight. Integer formats
// compare as s32le because the pipeline keeps integers left-justified in 32 bits. A null last
// field skips the ffmpeg comparison.
const Format kFormats[] = {
    {"u8 mono", 1, 8, false, 0, "s32le"},
    {"s16 stereo", 2, 16, false, 0, "s32le"},
    {"s20 stereo", 2, 20, false, 3, "s32le"},
    {"s24 stereo", 2, 24, false, 3, "s32le"},
    {"s32 stereo", 2, 32, false, 3, "s32le"},
    {"s16 5.1", 6, 16, false, 0x3F, "s32le"},
    {"s24 7.1", 8, 24, false, 0x63F, "s32le"},
    {"f32 stereo", 2, 32, true, 3, "f32le"},
    {"f64 mono", 1, 64, true, 4, "f64le"},
    {"f24 stereo", 2, 24, true, 3, nullptr},
    {"f16 stereo", 2, 16, true, 3, nullptr},
};

class WaveSinkTest : public ::testing::Test {
protected:
    ScratchDir m_dir;
};

TEST_F(WaveSinkTest, RoundTripIsBitExactAndIndependentDecodersAgree)
{
    // 3001 is odd, so the 8-bit mono row also needs a pad byte, and it is no multiple of the
    // 1000-frame reads, so the last read is short.
    const size_t frames = 3001;
    bool ffmpeg = haveTool("ffmpeg");
    for (const auto& fmt : kFormats) {
        for (uint64_t hint : {uint64_t(frames), kUnknownLength}) {
            SCOPED_TRACE(std::string(fmt.name) + (hint == kUnknownLength ? ", no hint" : ", hint"));
            auto f = util::pipelineFormat(48000, fmt.channels, fmt.bits, fmt.isFloat);
            auto samples = randomSamples(f, frames, fmt.bits * 31 + fmt.channels);
            std::string path = m_dir.file("out.wav");
            writeWav(openFile(path, "wb"), f, fmt.mask, hint, samples);

            WaveSource src(openFile(path, "rb"), false);
            EXPECT_EQ(std::memcmp(&src.getSampleFormat(), &f, sizeof f), 0);
            EXPECT_EQ(src.length(), frames);
            EXPECT_EQ(readAll(src), samples);
            if (fmt.mask && fmt.channels > 2) {
                ASSERT_NE(src.getChannels(), nullptr);
                EXPECT_EQ(src.getChannels()->size(), fmt.channels);
            }

            if (ffmpeg && fmt.ffmpegRaw) {
                std::string raw = m_dir.file("out.raw");
                ASSERT_EQ(run("ffmpeg -v error -y -i " + quote(path) + " -f " + fmt.ffmpegRaw +
                              " -c:a pcm_" + fmt.ffmpegRaw + " " + quote(raw)), 0);
                EXPECT_EQ(readBytes(raw), samples);
            }
        }
    }
}

TEST_F(WaveSinkTest, SoxReadsTheSameSamples)
{
    REQUIRE_TOOLS("sox");
    for (const auto& fmt : kFormats) {
        if (fmt.isFloat || fmt.bits == 20)
            continue;
        SCOPED_TRACE(fmt.name);
        auto f = util::pipelineFormat(44100, fmt.channels, fmt.bits, false);
        auto samples = randomSamples(f, 500, 5);
        std::string path = m_dir.file("sox.wav"), raw = m_dir.file("sox.raw");
        writeWav(openFile(path, "wb"), f, fmt.mask, kUnknownLength, samples);
        ASSERT_EQ(run("sox " + quote(path) + " -t s32 " + quote(raw)), 0);
        EXPECT_EQ(readBytes(raw), samples);
    }
}

TEST_F(WaveSinkTest, KnownLengthSixteenBitHeaderIsTheClassic44Bytes)
{
    auto f = util::pipelineFormat(44100, 2, 16, false);
    auto samples = randomSamples(f, 10, 1);
    std::string path = m_dir.file("a.wav");
    writeWav(openFile(path, "wb"), f, 3, 10, samples);
    auto b = readBytes(path);
    // 10 frames of 4 bytes give 40 data bytes. The RIFF size leaves out its own 8-byte chunk
    // header, so it is 36 + 40; the byte rate is 44100 * 4 = 176400. Format tag 1 with a 16-byte
    // fmt chunk is expected even though a stereo mask of 3 is passed.
    std::vector<uint8_t> expected = ByteWriter()
                                        .tag("RIFF").u32(36 + 40).tag("WAVE")
                                        .tag("fmt ").u32(16).u16(1).u16(2).u32(44100).u32(176400).u16(4).u16(16)
                                        .tag("data").u32(40)
                                        .data();
    ASSERT_EQ(b.size(), 44u + 40u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 44), expected);
}

TEST_F(WaveSinkTest, UnknownLengthHeaderReservesRoomAndIsCompletedWithAFactChunk)
{
    auto f = util::pipelineFormat(44100, 2, 24, false);
    auto samples = randomSamples(f, 10, 2);
    std::string path = m_dir.file("b.wav");
    auto fp = openFile(path, "wb");
    {
        WaveSink sink(fp, kUnknownLength, f, 3);
        // The header may still sit in the stdio buffer, and the file is read through another
        // handle next.
        std::fflush(fp.get());
        auto h = readBytes(path);
        // 12 bytes of RIFF header, 8 + 28 JUNK, 8 + 40 fmt, 8 + 4 JUNK and the 8-byte data header
        // add up to 116. The 28 bytes match a ds64 payload, the 4 bytes a fact payload.
        ASSERT_EQ(h.size(), 116u);
        EXPECT_EQ(fourcc(h, 0), "RIFF");
        EXPECT_EQ(le32(h, 4), 0xFFFFFFFFu);
        EXPECT_EQ(fourcc(h, 12), "JUNK");
        EXPECT_EQ(le32(h, 16), 28u);
        EXPECT_EQ(fourcc(h, 48), "fmt ");
        EXPECT_EQ(le32(h, 52), 40u);
        EXPECT_EQ(le32(h, 56) & 0xFFFF, 0xFFFEu);
        EXPECT_EQ(fourcc(h, 96), "JUNK");
        EXPECT_EQ(fourcc(h, 108), "data");
        EXPECT_EQ(le32(h, 112), 0xFFFFFFFFu);
        std::vector<uint8_t> copy = samples;
        // finish() is not called here, so the destructor has to complete the header. fp outlives
        // the sink, so closing the file cannot be what flushes it.
        sink.writeSamples(copy.data(), copy.size(), 10);
    }
    auto b = readBytes(path);
    // 10 frames of 2 * 3 bytes give 60. The second JUNK has become fact with the frame count,
    // while the first stays because the sizes fit in 32 bits.
    ASSERT_EQ(b.size(), 116u + 60u);
    EXPECT_EQ(le32(b, 4), 116u + 60u - 8u);
    EXPECT_EQ(fourcc(b, 12), "JUNK");
    EXPECT_EQ(fourcc(b, 96), "fact");
    EXPECT_EQ(le32(b, 100), 4u);
    EXPECT_EQ(le32(b, 104), 10u);
    EXPECT_EQ(le32(b, 112), 60u);
    if (haveTool("ffprobe")) {
        EXPECT_EQ(capture("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " + quote(path)),
                  "10\n");
    }
}

TEST_F(WaveSinkTest, OddDataGetsAPadByteOutsideTheSizes)
{
    auto f = util::pipelineFormat(8000, 1, 8, false);
    auto samples = randomSamples(f, 3, 3);
    std::string path = m_dir.file("odd.wav");
    writeWav(openFile(path, "wb"), f, 0, 3, samples);
    auto b = readBytes(path);
    // 44 header bytes, 3 samples and 1 pad byte; the RIFF size 39 and the data size 3 leave the
    // pad out.
    ASSERT_EQ(b.size(), 44u + 3u + 1u);
    EXPECT_EQ(le32(b, 4), 36u + 3u);
    EXPECT_EQ(le32(b, 40), 3u);
    EXPECT_EQ(b.back(), 0);
    WaveSource src(openFile(path, "rb"), false);
    EXPECT_EQ(readAll(src), samples);
}

TEST_F(WaveSinkTest, GrowsIntoRF64WhenTheDataOutgrowsTheLimit)
{
    auto f = util::pipelineFormat(44100, 2, 16, false);
    auto samples = randomSamples(f, 1000, 4);
    std::string path = m_dir.file("rf64.wav");
    {
        SmallLimitWaveSink sink(openFile(path, "wb"), kUnknownLength, f, 1024);
        std::vector<uint8_t> copy = samples;
        sink.writeSamples(copy.data(), copy.size(), 1000);
        sink.finish();
    }
    auto b = readBytes(path);
    // The classic 44 bytes plus the 36 that were reserved and now hold ds64. Since 4000 data bytes
    // exceed the limit of 1024, the 32-bit sizes become 0xFFFFFFFF and the true ones go to ds64:
    // RIFF size at 20, data size at 28, frame count at 36, an empty table at 44.
    const uint32_t header = 44 + 36;
    ASSERT_EQ(b.size(), header + 4000u);
    EXPECT_EQ(fourcc(b, 0), "RF64");
    EXPECT_EQ(le32(b, 4), 0xFFFFFFFFu);
    EXPECT_EQ(fourcc(b, 8), "WAVE");
    EXPECT_EQ(fourcc(b, 12), "ds64");
    EXPECT_EQ(le32(b, 16), 28u);
    EXPECT_EQ(le64(b, 20), header + 4000u - 8u);
    EXPECT_EQ(le64(b, 28), 4000u);
    EXPECT_EQ(le64(b, 36), 1000u);
    EXPECT_EQ(le32(b, 44), 0u);
    EXPECT_EQ(le32(b, header - 4), 0xFFFFFFFFu);

    WaveSource src(openFile(path, "rb"), false);
    EXPECT_EQ(src.length(), 1000u);
    EXPECT_EQ(readAll(src), samples);
    if (haveTool("ffmpeg")) {
        std::string raw = m_dir.file("rf64.raw");
        ASSERT_EQ(run("ffmpeg -v error -y -i " + quote(path) + " -f s32le -c:a pcm_s32le " + quote(raw)), 0);
        EXPECT_EQ(readBytes(raw), samples);
    }
}

TEST_F(WaveSinkTest, MoreDataThanTheHintPromisedLeavesNoStaleSizes)
{
    auto f = util::pipelineFormat(44100, 2, 16, false);
    auto samples = randomSamples(f, 1000, 6);
    std::string path = m_dir.file("stale.wav");
    {
        // A hint of 10 frames gives the 44-byte layout, so there is no reserve for ds64 when 4000
        // bytes pass the limit of 1024. The size fields at 4 and 40 must then read as unknown, not
        // as values derived from the hint.
        SmallLimitWaveSink sink(openFile(path, "wb"), 10, f, 1024);
        std::vector<uint8_t> copy = samples;
        sink.writeSamples(copy.data(), copy.size(), 1000);
    }
    auto b = readBytes(path);
    EXPECT_EQ(le32(b, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(b, 40), 0xFFFFFFFFu);
    WaveSource src(openFile(path, "rb"), false);
    EXPECT_EQ(src.length(), 1000u);
    EXPECT_EQ(readAll(src), samples);
}

TEST_F(WaveSinkTest, PipeOutputHasNoReserveAndIsReadableDownstream)
{
    struct Case {
        unsigned bits;
        uint64_t hint;
        size_t headerSize;
        uint32_t dataSize;
    };
    // A pipe cannot be rewound, so nothing is reserved: 12 + (8 + 40) + 8 = 68 for 24 bits. With a
    // hint the data size is written up front, 700 * 6 = 4200.
    const Case cases[] = {
        {16, kUnknownLength, 44, 0xFFFFFFFF},
        {24, kUnknownLength, 68, 0xFFFFFFFF},
        {24, 700, 68, 700 * 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        auto f = util::pipelineFormat(44100, 2, c.bits, false);
        auto samples = randomSamples(f, 700, 7);
        std::string path = m_dir.file("piped.wav");
        writeWav(openPipe("cat > " + quote(path), "w"), f, 3, c.hint, samples);
        auto b = readBytes(path);
        ASSERT_EQ(b.size(), c.headerSize + 700 * 2 * c.bits / 8);
        EXPECT_EQ(fourcc(b, 12), "fmt ");
        EXPECT_EQ(fourcc(b, c.headerSize - 8), "data");
        EXPECT_EQ(le32(b, c.headerSize - 4), c.dataSize);
        WaveSource src(pipeFrom(path), false);
        EXPECT_EQ(readAll(src), samples);
    }

    if (haveTool("ffmpeg")) {
        auto f = util::pipelineFormat(44100, 2, 16, false);
        auto samples = randomSamples(f, 2000, 8);
        std::string raw = m_dir.file("fromPipe.raw");
        writeWav(openPipe("ffmpeg -v error -y -f wav -i - -f s32le -c:a pcm_s32le " + quote(raw), "w"), f, 3,
                 kUnknownLength, samples);
        EXPECT_EQ(readBytes(raw), samples);
    }
}

TEST_F(WaveSinkTest, WriteErrorsAreReported)
{
    auto f = util::pipelineFormat(44100, 2, 16, false);
    std::vector<uint8_t> block(4096 * 4);

    // A full disk.
    {
        WaveSink sink(openFile("/dev/full", "wb"), kUnknownLength, f, 3);
        try {
            sink.writeSamples(block.data(), block.size(), 4096);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("write failed: ", 0), 0u) << e.what();
        }
    }
    // Finishing reports what only the final flush finds; the destructor swallows it.
    {
        WaveSink sink(openFile("/dev/full", "wb"), kUnknownLength, f, 3);
        EXPECT_THROW(sink.finish(), std::runtime_error);
        EXPECT_NO_THROW(sink.finish());
    }
    { WaveSink sink(openFile("/dev/full", "wb"), kUnknownLength, f, 3); }

    // A pipe whose reader has gone.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    {
        // The command exits without reading. SIGPIPE is ignored so that the write returns an error
        // instead of ending the test process.
        WaveSink sink(openPipe("true", "w"), kUnknownLength, f, 3);
        bool failed = false;
        // Early writes can still succeed while the pipe buffer takes them or the command is still
        // exiting, so writing repeats until one fails; the bound keeps the loop finite.
        for (int i = 0; i < 10000 && !failed; ++i) {
            try {
                sink.writeSamples(block.data(), block.size(), 4096);
            } catch (const std::runtime_error& e) {
                failed = true;
                EXPECT_EQ(std::string(e.what()).rfind("write failed: ", 0), 0u) << e.what();
            }
        }
        EXPECT_TRUE(failed);
    }
    // Restored after the sink is gone, since its destructor may write to the broken pipe once
    // more.
    std::signal(SIGPIPE, previous);
}

} // namespace

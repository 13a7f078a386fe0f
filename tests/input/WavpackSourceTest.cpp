/*
 * Runs WavpackSource on real files and compares what it decodes with the audio they were made
 * from. makeNoise writes a WAV, the wavpack or ffmpeg program encodes it into the scratch
 * directory, and the source opens the result by its wide path. The samples must match toolSamples
 * of that WAV exactly, except for a hybrid file that has lost its correction file. Further tests
 * cover seeking, tags, channel labels and files that must be refused.
 */
#include "input/WavpackSource.h"

#include "core/StringUtils.h"
#include "tests/input/DecoderTestSupport.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using namespace dectest;
using namespace testsupport;

namespace {

std::wstring wide(const std::string& s) { return util::utf8ToWide(s); }

// A GTEST_SKIP in SetUp also keeps the test body from running, so the tests can rely on a loaded
// library.
class WavpackSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!WavpackModule::instance().loaded())
            GTEST_SKIP() << "libwavpack not installed";
        REQUIRE_TOOLS("wavpack", "ffmpeg");
    }
    ScratchDir m_dir;
};

TEST_F(WavpackSourceTest, DecodesLosslessFilesExactly)
{
    struct Case {
        const char* name;
        int channels;
        const char* format;
        const char* options;
        unsigned bits;
    };
    const Case cases[] = {
        {"s16 stereo", 2, "s16", "", 16},
        {"s24 mono", 1, "s24", "", 24},
        {"s24 5.1 high", 6, "s24", "-h", 24},
        {"u8 stereo", 2, "u8", "", 8},
        {"s16 hybrid with correction", 2, "s16", "-b3 -c", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = makeNoise(m_dir, "in.wav", 48000, c.channels, c.format, 0.5);
        const std::string wv = m_dir.file("a.wv");
        // -b3 -c splits the audio into a lossy a.wv and a correction file a.wvc beside it, and
        // both are needed for an exact result. -y lets a case overwrite the a.wv of the one
        // before.
        ASSERT_EQ(run(std::string("wavpack -q -y ") + c.options + " " + quote(wav) + " -o " + quote(wv)), 0);
        WavpackSource source(wide(wv));
        const AudioStreamBasicDescription& asbd = source.getSampleFormat();
        // The stored RIFF header gives the format of the WAV it was made from.
        EXPECT_EQ(asbd.mBitsPerChannel, c.bits);
        // Flags 20 are signed integer (4) plus aligned high (16): samples of any width sit at the
        // top of a 4-byte word, hence 4 bytes per channel below.
        EXPECT_EQ(asbd.mFormatFlags, 20u);
        EXPECT_EQ(asbd.mBytesPerFrame, 4u * c.channels);
        EXPECT_EQ(source.length(), 24000u);
        EXPECT_TRUE(readAll(source, 999) == toolSamples(wav));
        // The cases share the name a.wv, so a correction file left behind would lie beside the
        // next one's file. Most cases have none, and remove then fails without effect.
        std::remove((wv + "c").c_str());
    }
}

TEST_F(WavpackSourceTest, HybridWithoutCorrectionFileIsLossy)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, "s16", 0.5);
    const std::string wv = m_dir.file("h.wv");
    ASSERT_EQ(run("wavpack -q -y -b3 -c " + quote(wav) + " -o " + quote(wv)), 0);
    // Deleting the correction file leaves the lossy part alone. It still opens with the full 0.5 *
    // 44100 = 22050 frames, but the samples differ.
    std::remove((wv + "c").c_str());
    WavpackSource source(wide(wv));
    EXPECT_EQ(source.length(), 22050u);
    const std::vector<int32_t> got = readAll(source);
    EXPECT_EQ(got.size(), 2u * 22050);
    EXPECT_FALSE(got == toolSamples(wav));
}

TEST_F(WavpackSourceTest, FloatWithoutStoredHeaderAndSeeking)
{
    const std::string wav = makeNoise(m_dir, "f.wav", 44100, 2, "flt", 0.5);
    const std::string wv = m_dir.file("f.wv");
    ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -i " + quote(wav) + " -c:a wavpack " + quote(wv)), 0);
    WavpackSource source(wide(wv));
    const AudioStreamBasicDescription& asbd = source.getSampleFormat();
    // Flags 9 are float (1) plus packed (8); two channels of 4 bytes make the 8 bytes per frame.
    EXPECT_EQ(asbd.mFormatFlags, 9u);
    EXPECT_EQ(asbd.mBitsPerChannel, 32u);
    EXPECT_EQ(asbd.mBytesPerFrame, 8u);
    const std::vector<float> expected = toolSamples<float>(wav);
    EXPECT_TRUE(readAll<float>(source) == expected);

    // The source has been read to its end by now, so this also checks that seeking back from there
    // works.
    source.seekTo(12345);
    EXPECT_EQ(source.getPosition(), 12345u);
    std::vector<float> part(2 * 100);
    ASSERT_EQ(source.readSamples(part.data(), 100), 100u);
    // The samples are interleaved stereo, so frame 12345 starts at index 24690 of the full decode.
    EXPECT_TRUE(std::equal(part.begin(), part.end(), expected.begin() + 2 * 12345));
}

TEST_F(WavpackSourceTest, ItemsBecomeTagsAndTheFrontCoverKeepsOnlyTheImage)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, "s16", 0.2);
    const std::string png = m_dir.file("cover.png");
    writeBytes(png, tinyPng(9));
    const std::string wv = m_dir.file("t.wv");
    // The @ makes wavpack take the value from the file. It stores the picture's file name in front
    // of the image, and the source must drop that name to give back exactly the bytes of
    // tinyPng(9).
    ASSERT_EQ(run("wavpack -q -y -w 'Title=Song' -w 'Artist=Me' -w 'Track=2/5' --write-binary-tag 'Cover Art (Front)=@" +
                  png + "' " + quote(wav) + " -o " + quote(wv)), 0);
    WavpackSource source(wide(wv));
    const TagMap& tags = source.getTags();
    EXPECT_EQ(tags.at("title"), "Song");
    EXPECT_EQ(tags.at("artist"), "Me");
    EXPECT_EQ(tags.at("track number"), "2/5");
    const std::vector<uint8_t> cover = tinyPng(9);
    EXPECT_EQ(tags.at("COVER ART"), std::string(cover.begin(), cover.end()));
}

TEST_F(WavpackSourceTest, ChannelMaskGivesAtMostOneLabelPerChannel)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 6, "s16", 0.2);
    const std::string wv = m_dir.file("m.wv");
    ASSERT_EQ(run("wavpack -q -y " + quote(wav) + " -o " + quote(wv)), 0);
    WavpackSource source(wide(wv));
    // Ends the test on a null pointer, which the next line would otherwise dereference.
    ASSERT_NE(source.getChannels(), nullptr);
    EXPECT_EQ(*source.getChannels(), (ChannelLabels{1, 2, 3, 4, 5, 6}));
}

TEST_F(WavpackSourceTest, RefusesOtherFiles)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, "s16", 0.2);
    // A valid WAV and a missing path must both fail with the same exception type, with no fallback
    // to another format.
    for (const std::string& path : {wav, m_dir.file("missing.wv")}) {
        EXPECT_THROW(WavpackSource source(wide(path)), std::runtime_error) << path;
    }
    std::vector<uint8_t> fake(64, 0xEE);
    // The right "wvpk" mark is followed by a little-endian block size of 0x7FFFFFFF, about 2 GiB
    // in a file of 64 bytes. The mark alone must not be enough to open it.
    const uint8_t header[] = {'w', 'v', 'p', 'k', 0xFF, 0xFF, 0xFF, 0x7F};
    std::copy(std::begin(header), std::end(header), fake.begin());
    writeBytes(m_dir.file("bad.wv"), fake);
    EXPECT_THROW(WavpackSource source(wide(m_dir.file("bad.wv"))), std::runtime_error);
}

} // namespace

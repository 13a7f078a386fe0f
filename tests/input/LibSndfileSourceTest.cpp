/*
 * Checks LibSndfileSource against files that ffmpeg, and where installed opusenc and flac, write
 * on the spot. Each test makes a noise WAV in the fixture's scratch directory, opens it or files
 * converted from it, and looks at sample format, samples, tags, channel labels or the refusal
 * message. SetUp runs first and skips the test when libsndfile is not loaded. PCM is compared with
 * the WAV from before the conversion, so container and decoder are tested together. Vorbis and
 * Opus are lossy, so their samples are never compared.
 */
#include "input/LibSndfileSource.h"

#include "tests/input/DecoderTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

using namespace dectest;
using namespace testsupport;

namespace {

// The source is dropped as soon as it is built, so the text reports on opening alone, not on
// decoding. The "(opened)" result lets a caller use EXPECT_NE when any message will do.
std::string errorOf(const std::string& path)
{
    try {
        LibSndfileSource source(openFile(path, "rb"));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(opened)";
}

class LibSndfileSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body.
        if (!LibSndfileModule::instance().loaded())
            GTEST_SKIP() << "libsndfile not installed";
        REQUIRE_TOOLS("ffmpeg");
    }
    std::string convert(const std::string& in, const std::string& name, const std::string& options)
    {
        const std::string out = m_dir.file(name);
        // A fatal ASSERT needs a void function, so a failed command is only recorded and the path
        // is returned regardless. The options reach the shell unquoted: one string can hold
        // several arguments, but the caller must escape special characters.
        EXPECT_EQ(run("ffmpeg -nostdin -loglevel error -y -i " + quote(in) + " " + options + " " + quote(out)), 0);
        return out;
    }
    ScratchDir m_dir;
};

TEST_F(LibSndfileSourceTest, PcmContainersDecodeExactly)
{
    struct Case {
        const char* name;
        const char* format;
        const char* options;
        // The flags are Core Audio's bits: 1 float, 4 signed integer, 8 packed, 16 aligned high.
        // So 20 is an integer in the high bits of a wider container, 12 a full-width integer and 9
        // a packed float. Eight bytes per frame are two channels of four bytes, even for 8-bit
        // input.
        unsigned bits, flags, bytesPerFrame;
    };
    const Case cases[] = {
        {"a24.aiff", "s24", "-c:a pcm_s24be", 24, 20, 8},
        {"a16.aiff", "s16", "-c:a pcm_s16be", 16, 20, 8},
        {"u8.wav", "u8", "-c:a pcm_u8 -rf64 always", 8, 20, 8},
        {"s32.caf", "s32", "-c:a pcm_s32le", 32, 12, 8},
        {"f32.caf", "flt", "-c:a pcm_f32le", 32, 9, 8},
        {"s16.au", "s16", "-c:a pcm_s16be", 16, 20, 8},
        {"s24.w64", "s24", "-c:a pcm_s24le", 24, 20, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, c.format, 0.3);
        const std::string file = convert(wav, c.name, c.options);
        LibSndfileSource source(openFile(file, "rb"));
        const AudioStreamBasicDescription& asbd = source.getSampleFormat();
        EXPECT_EQ(asbd.mBitsPerChannel, c.bits);
        EXPECT_EQ(asbd.mFormatFlags, c.flags);
        EXPECT_EQ(asbd.mBytesPerFrame, c.bytesPerFrame);
        // 0.3 s at 44100 Hz are 13230 frames.
        EXPECT_EQ(source.length(), 13230u);
        if (c.flags == 9)
            EXPECT_TRUE(readAll<float>(source) == toolSamples<float>(wav));
        else
            EXPECT_TRUE(readAll(source) == toolSamples(wav));
        // The source has just been read through, so this also covers seeking backwards.
        source.seekTo(1000);
        EXPECT_EQ(source.getPosition(), 1000u);
    }
}

TEST_F(LibSndfileSourceTest, OggCommentsJoinValuesAndKeepTheFrontCover)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 48000, 2, "s16", 0.5);
    const std::string ogg = convert(wav, "v.ogg", "-c:a libvorbis -metadata title=Song -metadata artist=Me");
    LibSndfileSource vorbis(openFile(ogg, "rb"));
    EXPECT_EQ(vorbis.getSampleFormat().mFormatFlags, 9u);
    EXPECT_EQ(vorbis.getSampleFormat().mBitsPerChannel, 32u);
    EXPECT_EQ(vorbis.getTags().at("title"), "Song");
    EXPECT_EQ(vorbis.getTags().at("artist"), "Me");
    // Half a second at 48 kHz is 24000 stereo frames; the bound asks for more than 20000 of them.
    EXPECT_GT(readAll<float>(vorbis).size(), 2u * 20000);

    LibSndfileSource ffopus(openFile(convert(wav, "f.opus", "-c:a libopus -metadata title=Op"), "rb"));
    EXPECT_EQ(ffopus.getSampleFormat().mFormatFlags, 9u);
    EXPECT_EQ(ffopus.getSampleFormat().mBitsPerChannel, 32u);
    EXPECT_EQ(ffopus.getTags().at("title"), "Op");

    if (!haveTool("opusenc"))
        return; // two values of one field and a picture need the Opus tools
    const std::string png = m_dir.file("c.png");
    writeBytes(png, tinyPng(4));
    const std::string opus = m_dir.file("a.opus");
    ASSERT_EQ(run("opusenc --quiet --comment ARTIST=a --comment ARTIST=b --picture " + quote(png) + " " +
                  quote(wav) + " " + quote(opus)), 0);
    LibSndfileSource source(openFile(opus, "rb"));
    EXPECT_EQ(source.getSampleFormat().mFormatFlags, 9u);
    EXPECT_EQ(source.getTags().at("artist"), "a; b");
    const std::vector<uint8_t> cover = tinyPng(4);
    // The tag holds the bare image bytes in a string, so embedded zero bytes must survive; hence
    // the iterator constructor.
    EXPECT_EQ(source.getTags().at("COVER ART"), std::string(cover.begin(), cover.end()));
}

TEST_F(LibSndfileSourceTest, ChannelMapBecomesLabels)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 48000, 6, "s16", 0.1); // 5.1 with a channel mask
    LibSndfileSource source(openFile(wav, "rb"));
    ASSERT_NE(source.getChannels(), nullptr);
    EXPECT_EQ(*source.getChannels(), (ChannelLabels{1, 2, 3, 4, 5, 6}));
    const std::string sides = convert(wav, "sides.wav", "-af channelmap=channel_layout=5.1\\(side\\) -c:a pcm_s16le");
    LibSndfileSource side(openFile(sides, "rb"));
    ASSERT_NE(side.getChannels(), nullptr);
    // A label is the speaker's bit position in the WAVE channel mask plus one: the back pair has
    // bits 4 and 5 and gives 5 and 6, the side pair has bits 9 and 10 and gives 10 and 11.
    EXPECT_EQ(*side.getChannels(), (ChannelLabels{1, 2, 3, 4, 10, 11}));
}

TEST_F(LibSndfileSourceTest, AiffTagsComeFromTheID3Chunk)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, "s16", 0.2);
    // ffmpeg writes an ID3 chunk into AIFF only when told to.
    const std::string aiff = convert(wav, "t.aiff", "-c:a pcm_s16be -write_id3v2 1 -metadata title=Tagged");
    LibSndfileSource source(openFile(aiff, "rb"));
    EXPECT_EQ(source.getTags().at("title"), "Tagged");
}

TEST_F(LibSndfileSourceTest, RefusesFlacUnsupportedEncodingsAndNonAudio)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, "s16", 0.2);
    if (haveTool("flac")) {
        const std::string flac = m_dir.file("a.flac");
        ASSERT_EQ(run("flac -s -f -o " + quote(flac) + " " + quote(wav)), 0);
        EXPECT_EQ(errorOf(flac), "Unsupported input format");
    }
    EXPECT_EQ(errorOf(convert(wav, "alaw.wav", "-c:a pcm_alaw")), "Unsupported input subformat");
    writeBytes(m_dir.file("junk.bin"), std::vector<uint8_t>(500, 0x42));
    EXPECT_NE(errorOf(m_dir.file("junk.bin")), "(opened)");
    const std::string caf = convert(wav, "plain.caf", "-c:a pcm_s16le");
    LibSndfileSource source(openFile(caf, "rb"));
    EXPECT_TRUE(source.getTags().empty() || !source.getTags().count("COVER ART"));
}

} // namespace

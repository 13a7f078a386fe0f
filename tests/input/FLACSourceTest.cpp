/*
 * Tests the FLAC file source from opening to the last sample, using files that flac, metaflac and
 * ffmpeg write into a scratch folder. Decoded and sought output is compared with ffmpeg's samples
 * of the WAV that was encoded. For tags and refusals, the tests edit metadata through metaflac or
 * patch bytes of a good file directly, then look at the tag map or at the message errorOf returns.
 */
#include "input/FLACSource.h"

#include "tests/input/DecoderTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

using namespace dectest;
using namespace testsupport;

namespace {

// Gives the message of the exception the constructor throws, or a marker text if there is none.
// The source lives just inside the try block, so the file is free to be rewritten afterwards.
std::string errorOf(const std::string& path)
{
    try {
        FLACSource source(openFile(path, "rb"));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(opened)";
}

class FLACSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!FLACModule::instance().loaded())
            GTEST_SKIP() << "libFLAC not installed";
        REQUIRE_TOOLS("flac", "metaflac", "ffmpeg");
    }
    ScratchDir m_dir;
};

// bits and flags are the expected output format: 20 marks signed samples aligned high in a 32-bit
// container, and 12 signed samples that fill it.
struct FLACCase {
    const char* name;
    int rate, channels;
    const char* format;
    const char* encoder; // "flac", "flac --ogg" or "ffmpeg"
    unsigned bits, flags;
};

TEST_F(FLACSourceTest, DecodesLikeAnIndependentDecoder)
{
    const FLACCase cases[] = {
        {"s16 stereo", 44100, 2, "s16", "flac", 16, 20},
        {"s24 mono", 48000, 1, "s24", "flac", 24, 20},
        {"s16 5.1", 48000, 6, "s16", "flac", 16, 20},
        {"s32 stereo", 96000, 2, "s32", "flac", 32, 12},
        {"s24 ogg", 44100, 2, "s24", "flac --ogg", 24, 20},
        {"s16 ffmpeg", 22050, 2, "s16", "ffmpeg", 16, 20},
    };
    for (const FLACCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = makeNoise(m_dir, "in.wav", c.rate, c.channels, c.format, 0.7);
        const std::string flac = m_dir.file("out.flac");
        const std::string encoder = c.encoder;
        if (encoder == "ffmpeg")
            ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -i " + quote(wav) +
                          " -strict -2 -c:a flac -f flac " + quote(flac)), 0);
        else
            ASSERT_EQ(run(encoder + " -s -f -o " + quote(flac) + " " + quote(wav)), 0);

        FLACSource source(openFile(flac, "rb"));
        const AudioStreamBasicDescription& asbd = source.getSampleFormat();
        EXPECT_EQ(asbd.mSampleRate, c.rate);
        EXPECT_EQ(asbd.mChannelsPerFrame, unsigned(c.channels));
        EXPECT_EQ(asbd.mBitsPerChannel, c.bits);
        EXPECT_EQ(asbd.mFormatFlags, c.flags);
        // Each sample takes a 4-byte container whatever its bit depth, so a 5.1 frame has 24
        // bytes.
        EXPECT_EQ(asbd.mBytesPerFrame, 4u * c.channels);
        // Seven tenths of a second in integer arithmetic, which is exact for these rates: 22050 *
        // 7 / 10 = 15435.
        EXPECT_EQ(source.length(), uint64_t(c.rate * 7 / 10));
        const std::vector<int32_t> expected = toolSamples(wav);
        // A portion of 777 frames does not line up with usual block sizes, so reads start and end
        // inside decoded blocks.
        EXPECT_TRUE(readAll(source, 777) == expected);
        EXPECT_EQ(source.getPosition(), source.length());
    }
}

TEST_F(FLACSourceTest, SeekingMatchesAStraightRead)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, "s16");
    const std::vector<int32_t> expected = toolSamples(wav);
    // The same seeks run over the native and the Ogg container.
    for (const char* options : {"", "--ogg"}) {
        SCOPED_TRACE(options);
        const std::string flac = m_dir.file("a.flac");
        ASSERT_EQ(run(std::string("flac -s -f ") + options + " -o " + quote(flac) + " " + quote(wav)), 0);
        FLACSource source(openFile(flac, "rb"));
        EXPECT_TRUE(source.isSeekable());
        // Covers a jump forward, jumps back, the very start, and the last of the 44100 frames.
        for (int64_t to : {30000, 100, 0, 44099}) {
            source.seekTo(to);
            EXPECT_EQ(source.getPosition(), uint64_t(to));
            std::vector<int32_t> got(2 * 300);
            const size_t n = source.readSamples(got.data(), 300);
            ASSERT_GT(n, 0u);
            // A read may deliver fewer frames than requested: at 44099 a single frame is left. The
            // comparison covers what arrived, with the assertion above ruling out an empty read.
            got.resize(2 * n);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + 2 * to)) << to;
        }
    }
}

TEST_F(FLACSourceTest, CommentsBecomeTagsAndTheLastFrontCoverWins)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 6, "s16", 0.2);
    const std::string flac = m_dir.file("t.flac");
    // The pictures differ in their final byte alone, which is enough to tell which one was chosen.
    for (int i = 0; i < 3; ++i)
        writeBytes(m_dir.file("p" + std::to_string(i) + ".png"), tinyPng(uint8_t(i)));
    ASSERT_EQ(run("flac -s -f -T TITLE=Song -T ARTIST=First -T ARTIST=Second -T tracknumber=3 -T TRACKTOTAL=9 "
                  "-o " + quote(flac) + " " + quote(wav)), 0);
    // Any mask the encoder wrote for six channels is removed first, so the lower-case one is the
    // sole entry and shows that its name is matched without regard to case.
    ASSERT_EQ(run("metaflac --remove-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK "
                  "--set-tag=waveformatextensible_channel_mask=0x33 " + quote(flac)), 0);
    // Picture type 3 is the front cover and 4 the back cover. p1 is therefore the last front
    // cover, although p2 comes after it.
    ASSERT_EQ(run("metaflac --import-picture-from='3||||" + m_dir.file("p0.png") + "' --import-picture-from='3||||" +
                  m_dir.file("p1.png") + "' --import-picture-from='4||||" + m_dir.file("p2.png") + "' " + quote(flac)),
              0);

    FLACSource source(openFile(flac, "rb"));
    const TagMap& tags = source.getTags();
    EXPECT_EQ(tags.at("title"), "Song");
    EXPECT_EQ(tags.at("artist"), "First; Second"); // comments of the same name join in order
    // The number and the total come from separate comments and are joined into one tag.
    EXPECT_EQ(tags.at("track number"), "3/9");
    // The mask is used for the channel layout and does not show up as a tag.
    EXPECT_EQ(tags.count("WAVEFORMATEXTENSIBLE_CHANNEL_MASK"), 0u);
    const std::vector<uint8_t> cover = tinyPng(1);
    EXPECT_EQ(tags.at("COVER ART"), std::string(cover.begin(), cover.end()));
    ASSERT_NE(source.getChannels(), nullptr);
    // Bit n of the mask gives label n + 1: 0x33 has bits 0, 1, 4 and 5 set, hence 1, 2, 5 and 6.
    // The file has six channels, yet the four labels are kept.
    EXPECT_EQ(*source.getChannels(), (ChannelLabels{1, 2, 5, 6})); // not compared with the channel count
}

TEST_F(FLACSourceTest, AnEmptyCommentIsSkipped)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, "s16", 0.1);
    const std::string flac = m_dir.file("t.flac");
    ASSERT_EQ(run("flac -s -f --no-padding -T A=b -o " + quote(flac) + " " + quote(wav)), 0);
    std::vector<uint8_t> bytes = readBytes(flac);
    // The comment block rebuilt with an empty entry before the title: the library hands an empty
    // entry over without a buffer.
    auto le32 = [](std::vector<uint8_t>& out, uint32_t v) {
        // Lengths within a comment block are little-endian, unlike the big-endian length in the
        // block's header.
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    std::vector<uint8_t> body;
    // The body is a vendor string of length 1, a count of 2, an entry of length 0 and the 10-byte
    // title: 4 + 1 + 4 + 4 + 4 + 10 = 27 bytes.
    le32(body, 1);
    body.push_back('x');
    le32(body, 2);
    le32(body, 0);
    const std::string title = "TITLE=Song";
    le32(body, uint32_t(title.size()));
    body.insert(body.end(), title.begin(), title.end());
    size_t at = 4;
    for (;;) {
        ASSERT_LT(at + 4, bytes.size());
        // The top bit marks the last metadata block, and the other seven give the type.
        const uint8_t type = bytes[at] & 0x7F;
        const size_t length = size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        // Type 4 is the comment block. Its first header byte stays untouched, which keeps the type
        // and the last-block mark, and the old length was read before the new one overwrites it.
        if (type == 4) {
            bytes[at + 1] = uint8_t(body.size() >> 16);
            bytes[at + 2] = uint8_t(body.size() >> 8);
            bytes[at + 3] = uint8_t(body.size());
            bytes.erase(bytes.begin() + long(at + 4), bytes.begin() + long(at + 4 + length));
            bytes.insert(bytes.begin() + long(at + 4), body.begin(), body.end());
            break;
        }
        // Past the last metadata block come audio frames, which must not be parsed as block
        // headers.
        ASSERT_FALSE(bytes[at] & 0x80) << "no comment block";
        at += 4 + length;
    }
    writeBytes(m_dir.file("empty.flac"), bytes);
    FLACSource source(openFile(m_dir.file("empty.flac"), "rb"));
    EXPECT_EQ(source.getTags().at("title"), "Song");
}

// Offsets into a native FLAC file with STREAMINFO first: rate (20 bits), channels - 1 (3), bits - 1 (5),
// total samples (36) start at byte 18.
void patchStreamInfo(std::vector<uint8_t>& f, uint32_t rate, unsigned channels, unsigned bits, uint64_t total)
{
    // The four fields fill 20 + 3 + 5 + 36 = 64 bits, so total must stay below 2^36 or it would
    // run into the bit depth. For 44100 Hz, 2 channels, 16 bits and 8820 frames the bytes are 0A
    // C4 42 F0 00 00 22 74.
    uint64_t v = uint64_t(rate) << 44 | uint64_t(channels - 1) << 41 | uint64_t(bits - 1) << 36 | total;
    for (int i = 0; i < 8; ++i)
        f[18 + i] = uint8_t(v >> (56 - 8 * i));
}

TEST_F(FLACSourceTest, RefusesWhatIsNotUsableFLAC)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, "s16", 0.2);
    const std::string flac = m_dir.file("a.flac");
    ASSERT_EQ(run("flac -s -f -o " + quote(flac) + " " + quote(wav)), 0);
    const std::vector<uint8_t> good = readBytes(flac);
    // 0.2 s at 44100 Hz.
    const uint64_t total = 8820;

    // An ID3v2 header of 10 bytes announcing 20 more, which the resize to 30 supplies as zeros.
    std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    id3.resize(30, 0);
    std::vector<uint8_t> oneTag = id3, twoTags = id3;
    oneTag.insert(oneTag.end(), good.begin(), good.end());
    twoTags.insert(twoTags.end(), oneTag.begin(), oneTag.end());
    writeBytes(m_dir.file("id3.flac"), oneTag);
    writeBytes(m_dir.file("id3x2.flac"), twoTags);
    EXPECT_EQ(errorOf(m_dir.file("id3.flac")), "(opened)");
    // One leading tag is skipped; after it the source expects the FLAC marker and finds a second
    // tag.
    EXPECT_EQ(errorOf(m_dir.file("id3x2.flac")), "Not a FLAC file");

    // The marker and the block header take 8 bytes, so 32 bytes end the file after 24 of the 34
    // bytes of STREAMINFO.
    writeBytes(m_dir.file("short.flac"), std::vector<uint8_t>(good.begin(), good.begin() + 32));
    EXPECT_EQ(errorOf(m_dir.file("short.flac")), "Premature EOF");
    EXPECT_EQ(errorOf(wav), "Not a FLAC file");
    // An Ogg container alone is not enough: the stream inside has to be FLAC.
    const std::string vorbis = m_dir.file("v.ogg");
    ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -i " + quote(wav) + " -c:a libvorbis " + quote(vorbis)), 0);
    EXPECT_EQ(errorOf(vorbis), "Not a FLAC file");

    struct Patch {
        uint32_t rate;
        unsigned channels, bits;
    };
    // One patch has a sample rate of 0, the other a depth of 4 bits. Each starts from a fresh copy
    // of the good file, so the rest of it stays valid.
    for (Patch p : {Patch{0, 2, 16}, Patch{44100, 8, 4}}) {
        std::vector<uint8_t> bad = good;
        patchStreamInfo(bad, p.rate, p.channels, p.bits, total);
        writeBytes(m_dir.file("bad.flac"), bad);
        EXPECT_EQ(errorOf(m_dir.file("bad.flac")), "Sorry, unacceptable FLAC format") << p.rate << " " << p.bits;
    }

    // A stream that does not record its total has an unknown length, and still decodes fully.
    std::vector<uint8_t> open = good;
    // In STREAMINFO a total of 0 means that the number of samples is unknown.
    patchStreamInfo(open, 44100, 2, 16, 0);
    writeBytes(m_dir.file("nototal.flac"), open);
    FLACSource source(openFile(m_dir.file("nototal.flac"), "rb"));
    EXPECT_EQ(source.length(), kUnknownLength);
    EXPECT_EQ(readAll(source).size(), 2 * total);
}

TEST_F(FLACSourceTest, ADamagedFrameDoesNotEndTheStream)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, "s16", 2.0);
    const std::string flac = m_dir.file("a.flac");
    ASSERT_EQ(run("flac -s -f -b 4096 -o " + quote(flac) + " " + quote(wav)), 0);
    std::vector<uint8_t> bytes = readBytes(flac);
    // XOR with a nonzero value changes each byte in the range. Noise hardly compresses, so a
    // stereo block of 4096 frames is much longer than 3000 bytes and the damage reaches two blocks
    // at most.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i)
        bytes[i] ^= 0x5A;
    writeBytes(flac, bytes);
    FLACSource source(openFile(flac, "rb"));
    const size_t delivered = readAll(source, 4096).size() / 2;
    // Only the frames hit by the damage may be lost; the rest of the stream still arrives.
    EXPECT_GE(delivered, source.length() - 2 * 4096);
}

} // namespace

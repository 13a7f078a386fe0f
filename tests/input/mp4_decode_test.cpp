// Decoding through the MP4 source against ffmpeg's decode of the same files.
#include "tests/input/mp4_test_support.h"

using namespace mp4test;

namespace {

// sampleFormat is what ffmpeg's encoder is given, validBits the depth the source must report; they
// differ for s32p, which yields 24 bits.
struct AlacCase {
    const char* name;
    unsigned rate;
    unsigned channels;
    const char* sampleFormat;
    uint32_t validBits;
};

class MP4AlacDecode : public ::testing::TestWithParam<AlacCase> {};

TEST_P(MP4AlacDecode, BitExactWithFfmpegAtFullLength)
{
    if (!haveFFmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    const AlacCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("alac.m4a");
    ASSERT_TRUE(ffmpeg(sineInput(0.7, c.rate, c.channels) + " -c:a alac -sample_fmt " + c.sampleFormat + " " +
                       quote(path)));

    auto src = openSource(path);
    const AudioStreamBasicDescription& asbd = src->getSampleFormat();
    EXPECT_EQ(asbd.mSampleRate, double(c.rate));
    EXPECT_EQ(asbd.mChannelsPerFrame, c.channels);
    EXPECT_EQ(asbd.mBitsPerChannel, c.validBits);
    EXPECT_EQ(src->inputFormat().mFormatID, fourcc("alac"));
    ASSERT_NE(src->getChannels(), nullptr);
    EXPECT_EQ(src->getChannels()->size(), c.channels);

    EXPECT_EQ(src->length(), probeDurationTs(path));
    src->seekTo(0);
    // ffmpeg widens 16-bit samples to s32 by moving them into the high bits, so equality also
    // requires our integers to be scaled that way.
    std::vector<int32_t> ours = asInts(readAll(*src));
    std::vector<int32_t> theirs = asInts(ffmpegDecodeTo(dir, path, "s32le"));
    // A failed reference decode must stop the test here, since two empty results would compare as
    // equal.
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours.size(), src->length() * c.channels);
    // This has to be an assertion that ends the test: the loop below indexes both vectors by the
    // size of ours.
    ASSERT_EQ(ours.size(), theirs.size());
    // Frames come in the codec's channel order, described by the labels; ffmpeg hands them out
    // in WAVE order, which for these layouts is the order of the label values.
    const ChannelLabels& labels = *src->getChannels();
    // Differences are counted and checked once, so a wrong decode gives one failure and not one
    // per sample.
    size_t mismatches = 0;
    for (size_t f = 0; f < ours.size() / c.channels; f++)
        for (size_t ch = 0; ch < c.channels; ch++)
            mismatches += ours[f * c.channels + ch] != theirs[f * c.channels + (labels[ch] == 42 ? 0 : labels[ch] - 1)];
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(src->getPosition(), src->length());
}

// The six-channel case is the one where codec order and WAVE order can differ beyond a swap of
// two. The lambda supplies the test name suffix, which GoogleTest requires to be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, MP4AlacDecode,
                         ::testing::Values(AlacCase{"stereo16", 44100, 2, "s16p", 16},
                                           AlacCase{"mono24", 48000, 1, "s32p", 24},
                                           AlacCase{"surround51", 44100, 6, "s16p", 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MP4FlacDecode, BitExactWithFfmpeg)
{
    if (!haveFFmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    struct Case {
        const char* sampleFormat;
        uint32_t bits;
    };
    // 24-bit FLAC is requested through s32, as ffmpeg has no 24-bit sample format; hence the pair
    // s32 and 24.
    for (const Case& c : {Case{"s16", 16}, Case{"s32", 24}}) {
        SCOPED_TRACE(c.sampleFormat);
        ScratchDir dir;
        const std::string path = dir.file("flac.mp4");
        // The -strict -2 option lets ffmpeg versions that class FLAC in MP4 as experimental write
        // the file.
        ASSERT_TRUE(ffmpeg(sineInput(0.7, 48000) + " -c:a flac -strict -2 -sample_fmt " + c.sampleFormat + " " +
                           quote(path)));
        auto src = openSource(path);
        EXPECT_EQ(src->inputFormat().mFormatID, fourcc("fLaC"));
        EXPECT_EQ(src->inputFormat().mSampleRate, 48000.0);
        const AudioStreamBasicDescription& asbd = src->getSampleFormat();
        EXPECT_EQ(asbd.mBitsPerChannel, c.bits);
        EXPECT_EQ(asbd.mFormatFlags, 20u);
        // Two channels in 4-byte containers make 8 bytes, for 16 valid bits as well as for 24.
        EXPECT_EQ(asbd.mBytesPerFrame, 8u);
        EXPECT_EQ(src->length(), probeDurationTs(path));
        src->seekTo(0);
        std::vector<int32_t> ours = asInts(readAll(*src, 1000));
        std::vector<int32_t> theirs = asInts(ffmpegDecodeTo(dir, path, "s32le"));
        ASSERT_FALSE(theirs.empty());
        // Comparing the whole vectors inside EXPECT_TRUE keeps a failure message down to the two
        // sizes; EXPECT_EQ would print elements.
        EXPECT_TRUE(ours == theirs) << ours.size() << " vs " << theirs.size();
    }
}

TEST(MP4AacDecode, TrimmedByTheEditListAndAlignedWithFfmpeg)
{
    if (!haveFFmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    for (unsigned channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        ScratchDir dir;
        const std::string path = dir.file("aac.m4a");
        ASSERT_TRUE(ffmpeg(sineInput(1.3, 44100, channels) + " -c:a aac -b:a 128k " + quote(path)));

        auto src = openSource(path);
        EXPECT_EQ(src->inputFormat().mFormatID, fourcc("aac "));
        // ffmpeg's encoder primes 1024 frames; the edit list skips them and cuts the tail.
        ASSERT_EQ(src->editWindows().size(), 1u);
        EXPECT_EQ(src->editWindows()[0].start, 1024);
        EXPECT_EQ(src->length(), probeDurationTs(path));
        // 1.3 s at 44100 Hz is exactly 57330 frames. With 1024 priming frames that takes at least
        // 57 packets, or 58368 frames, so 57344 remain after the priming and the edit must cut 14
        // more at the end.
        EXPECT_EQ(src->length(), 57330u);

        src->seekTo(0);
        std::vector<float> ours = asFloats(readAll(*src, 1000));
        std::vector<float> theirs = asFloats(ffmpegDecodeTo(dir, path, "f32le"));
        EXPECT_EQ(ours.size(), src->length() * channels);
        // ffmpeg trims only the start: the frames both hold must agree sample by sample.
        ASSERT_GE(theirs.size(), ours.size());
        // Two AAC decoders agree only up to floating-point rounding, so the mean difference is
        // bounded and equality is not demanded.
        EXPECT_LT(meanAbsDiff(ours, theirs), 1e-4);
    }
}

// Seeking lands on the same samples a straight read gives, across the preroll of each codec.
TEST(MP4Seek, SeekedReadMatchesStraightRead)
{
    if (!haveFFmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    struct Case {
        const char* codec;
        // Zero marks a lossless codec and selects the byte-for-byte comparison; any other value
        // bounds the mean difference of the float samples.
        double tolerance;
    };
    for (const Case& c : {Case{"-c:a alac -sample_fmt s16p", 0.0}, Case{"-c:a flac -strict -2", 0.0},
                          Case{"-c:a aac -b:a 160k", 1e-4},
                          Case{"-c:a libmp3lame -b:a 192k", 1e-3}}) {
        SCOPED_TRACE(c.codec);
        ScratchDir dir;
        const std::string path = dir.file("seek.mp4");
        ASSERT_TRUE(ffmpeg(sineInput(1.0) + " " + c.codec + " " + quote(path)));
        auto src = openSource(path);
        // Turns frame positions into byte offsets: with 8-byte frames, target 5000 starts at byte
        // 40000 of the straight read.
        const size_t width = src->getSampleFormat().mBytesPerFrame;
        src->seekTo(0);
        std::vector<uint8_t> whole = readAll(*src);
        ASSERT_EQ(whole.size(), src->length() * width);

        // The three fixed targets after 0 are not multiples of 1024 or 1152, so a seek must also
        // drop frames within a packet. The last target leaves just 10 frames to read.
        for (uint64_t target : {uint64_t(0), uint64_t(100), uint64_t(5000), uint64_t(23456), src->length() - 10}) {
            SCOPED_TRACE(target);
            src->seekTo(int64_t(target));
            EXPECT_EQ(src->getPosition(), target);
            std::vector<uint8_t> tail = readAll(*src, 777);
            // std::equal below takes no end for the second range, so a tail that is too long would
            // run past the end of whole; the size is settled first.
            ASSERT_EQ(tail.size(), whole.size() - target * width);
            if (c.tolerance == 0.0) {
                EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + target * width));
            } else {
                std::vector<float> a = asFloats(tail);
                std::vector<float> b = asFloats(std::vector<uint8_t>(whole.begin() + target * width, whole.end()));
                EXPECT_LT(meanAbsDiff(a, b), c.tolerance);
            }
        }
        // At or past the end nothing is left, and the position stays at the length.
        src->seekTo(int64_t(src->length()));
        // There is room for all 64 requested frames, so a reader that wrongly delivers some fails
        // the expectation and does not overrun the buffer.
        std::vector<uint8_t> buf(64 * width);
        EXPECT_EQ(src->readSamples(buf.data(), 64), 0u);
        EXPECT_EQ(src->getPosition(), src->length());
    }
}

TEST(MP4MpegDecode, FormatFromTheFirstFrameHeader)
{
    if (!haveFFmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    struct Case {
        const char* codec;
        unsigned rate;
        const char* format;
        uint32_t framesPerPacket;
    };
    // Layer III packs 1152 frames at 44100 Hz but 576 at the lower MPEG-2 rates such as 22050 Hz,
    // while Layer II keeps 1152 at both. A reader that assumed one size per codec would fail the
    // second case.
    for (const Case& c : {Case{"libmp3lame", 44100, ".mp3", 1152}, Case{"libmp3lame", 22050, ".mp3", 576},
                          Case{"mp2", 22050, ".mp2", 1152}}) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.rate));
        ScratchDir dir;
        const std::string path = dir.file("mpeg.mp4");
        ASSERT_TRUE(ffmpeg(sineInput(0.8, c.rate) + " -c:a " + c.codec + " " + quote(path)));
        auto src = openSource(path);
        // Packs the four characters with the first in the top byte: ".mp3" becomes 0x2E6D7033.
        EXPECT_EQ(src->inputFormat().mFormatID, uint32_t(uint8_t(c.format[0])) << 24 | uint32_t(uint8_t(c.format[1])) << 16 | uint32_t(uint8_t(c.format[2])) << 8 | uint8_t(c.format[3]));
        EXPECT_EQ(src->inputFormat().mFramesPerPacket, c.framesPerPacket);
        EXPECT_EQ(src->getSampleFormat().mSampleRate, double(c.rate));
        // Unlike the ALAC source, this one reports no channel labels, so users of getChannels have
        // to accept null.
        EXPECT_EQ(src->getChannels(), nullptr);
        src->seekTo(0);
        std::vector<float> ours = asFloats(readAll(*src));
        // length() counts frames and the vector holds single samples, hence the factor of two
        // channels.
        EXPECT_EQ(ours.size(), src->length() * 2);
        // The edit list skips the encoder and decoder delay, as ffmpeg does.
        std::vector<float> theirs = asFloats(ffmpegDecodeTo(dir, path, "f32le"));
        EXPECT_LT(meanAbsDiff(ours, theirs), 1e-3);
    }
}

} // namespace

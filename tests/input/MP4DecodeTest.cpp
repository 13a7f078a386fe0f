// Decoding through the MP4 source against ffmpeg's decode of the same files.
#include "tests/input/MP4TestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

using namespace mp4sourcetest;
using namespace testsupport;

namespace {

// The sample format is what ffmpeg's encoder is given, and validBits is what the source must
// report: s32p input is stored as 24-bit ALAC, so the two widths differ.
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
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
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

    // Both sides count in frames here, since the audio track's time scale is its sample rate.
    EXPECT_EQ(src->length(), probeDurationTs(path));
    src->seekTo(0);
    std::vector<int32_t> ours = asInts(readAll(*src));
    // ffmpeg widens 16-bit and 24-bit samples to s32le by shifting them up, so equality also
    // proves that the source aligns its samples to the high bits.
    std::vector<int32_t> theirs = asInts(ffmpegDecodeTo(dir, path, "s32le"));
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours.size(), src->length() * c.channels);
    // Must be fatal: the loop below indexes both vectors with the same frame count.
    ASSERT_EQ(ours.size(), theirs.size());
    // Frames come in the codec's channel order, described by the labels; ffmpeg hands them out
    // in WAVE order, which for these layouts is the order of the label values.
    const ChannelLabels& labels = *src->getChannels();
    // Mismatches are counted and checked once, so a wrong decode gives one failure instead of one
    // for each sample. Label 42 is Core Audio's mono label and maps to index 0; otherwise label 3,
    // the centre, is compared with ffmpeg's index 2.
    size_t mismatches = 0;
    for (size_t f = 0; f < ours.size() / c.channels; f++)
        for (size_t ch = 0; ch < c.channels; ch++)
            mismatches += ours[f * c.channels + ch] != theirs[f * c.channels + (labels[ch] == 42 ? 0 : labels[ch] - 1)];
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(src->getPosition(), src->length());
}

// GoogleTest accepts only letters, digits and underscores in the names of parameterised cases,
// which limits what the name field may hold.
INSTANTIATE_TEST_SUITE_P(Formats, MP4AlacDecode,
                         ::testing::Values(AlacCase{"stereo16", 44100, 2, "s16p", 16},
                                           AlacCase{"mono24", 48000, 1, "s32p", 24},
                                           AlacCase{"surround51", 44100, 6, "s16p", 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MP4FlacDecode, BitExactWithFfmpeg)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    struct Case {
        const char* sampleFormat;
        uint32_t bits;
    };
    // As with ALAC, s32 input ends up as 24-bit samples. Both depths are delivered in 32-bit
    // containers, so the flags and the 8 bytes per stereo frame below hold for either.
    for (const Case& c : {Case{"s16", 16}, Case{"s32", 24}}) {
        SCOPED_TRACE(c.sampleFormat);
        ScratchDir dir;
        const std::string path = dir.file("flac.mp4");
        // The strict option admits features that ffmpeg may class as experimental, such as FLAC in
        // MP4.
        ASSERT_TRUE(ffmpeg(sineInput(0.7, 48000) + " -c:a flac -strict -2 -sample_fmt " + c.sampleFormat + " " +
                           quote(path)));
        auto src = openSource(path);
        EXPECT_EQ(src->inputFormat().mFormatID, fourcc("fLaC"));
        EXPECT_EQ(src->inputFormat().mSampleRate, 48000.0);
        const AudioStreamBasicDescription& asbd = src->getSampleFormat();
        EXPECT_EQ(asbd.mBitsPerChannel, c.bits);
        EXPECT_EQ(asbd.mFormatFlags, 20u);
        EXPECT_EQ(asbd.mBytesPerFrame, 8u);
        EXPECT_EQ(src->length(), probeDurationTs(path));
        src->seekTo(0);
        std::vector<int32_t> ours = asInts(readAll(*src, 1000));
        std::vector<int32_t> theirs = asInts(ffmpegDecodeTo(dir, path, "s32le"));
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(ours == theirs) << ours.size() << " vs " << theirs.size();
    }
}

TEST(MP4AacDecode, TrimmedByTheEditListAndAlignedWithFfmpeg)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    for (unsigned channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        ScratchDir dir;
        const std::string path = dir.file("aac.m4a");
        ASSERT_TRUE(ffmpeg(sineInput(1.3, 44100, channels) + " -c:a aac -b:a 128k " + quote(path)));

        auto src = openSource(path);
        // The code is padded with a space to four characters.
        EXPECT_EQ(src->inputFormat().mFormatID, fourcc("aac "));
        // ffmpeg's encoder primes 1024 frames; the edit list skips them and cuts the tail.
        ASSERT_EQ(src->editWindows().size(), 1u);
        EXPECT_EQ(src->editWindows()[0].start, 1024);
        EXPECT_EQ(src->length(), probeDurationTs(path));
        // 1.3 s at 44100 Hz are 57330 frames, so neither the priming nor the padding of the last
        // packet is counted.
        EXPECT_EQ(src->length(), 57330u);

        src->seekTo(0);
        std::vector<float> ours = asFloats(readAll(*src, 1000));
        std::vector<float> theirs = asFloats(ffmpegDecodeTo(dir, path, "f32le"));
        EXPECT_EQ(ours.size(), src->length() * channels);
        // ffmpeg trims only the start: the frames both hold must agree sample by sample.
        ASSERT_GE(theirs.size(), ours.size());
        // AAC decoders may round differently in floating point, so closeness is asked for instead
        // of equality. An offset of even one frame would push the mean difference of a sine far
        // above this bound.
        EXPECT_LT(meanAbsDiff(ours, theirs), 1e-4);
    }
}

// Seeking lands on the same samples a straight read gives, across the preroll of each codec.
TEST(MP4Seek, SeekedReadMatchesStraightRead)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    struct Case {
        const char* codec;
        // Zero asks for identical bytes and suits the lossless codecs. The lossy ones carry state
        // from packet to packet, so a decoder restarted by a seek may differ slightly from one
        // that ran straight through.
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
        const size_t width = src->getSampleFormat().mBytesPerFrame;
        src->seekTo(0);
        std::vector<uint8_t> whole = readAll(*src);
        // Must be fatal, because the slices taken from whole below rely on this size.
        ASSERT_EQ(whole.size(), src->length() * width);

        // The targets cover the very start, the inside of packets and the last ten frames. With
        // AAC priming of 1024 frames, target 100 is media frame 1124, which lies 100 frames into
        // the second packet and needs the first one decoded for its overlap.
        for (uint64_t target : {uint64_t(0), uint64_t(100), uint64_t(5000), uint64_t(23456), src->length() - 10}) {
            SCOPED_TRACE(target);
            src->seekTo(int64_t(target));
            // The position must be right before any read, even if the decoder has to start at an
            // earlier packet.
            EXPECT_EQ(src->getPosition(), target);
            std::vector<uint8_t> tail = readAll(*src, 777);
            // Offsets are in bytes: with 8-byte frames, target 100 leaves out the first 800 bytes.
            ASSERT_EQ(tail.size(), whole.size() - target * width);
            if (c.tolerance == 0.0) {
                EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + target * width));
            } else {
                std::vector<float> a = asFloats(tail);
                // The slice is cut in bytes before the conversion to floats, so the same offset
                // serves both branches.
                std::vector<float> b = asFloats(std::vector<uint8_t>(whole.begin() + target * width, whole.end()));
                EXPECT_LT(meanAbsDiff(a, b), c.tolerance);
            }
        }
        // At or past the end nothing is left, and the position stays at the length.
        src->seekTo(int64_t(src->length()));
        std::vector<uint8_t> buf(64 * width);
        EXPECT_EQ(src->readSamples(buf.data(), 64), 0u);
        EXPECT_EQ(src->getPosition(), src->length());
    }
}

TEST(MP4MpegDecode, FormatFromTheFirstFrameHeader)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    struct Case {
        const char* codec;
        unsigned rate;
        const char* format;
        // Layer III packets hold 1152 frames at 44100 Hz but 576 at 22050 Hz, where MPEG-2
        // applies, while Layer II keeps 1152 at both. The three cases therefore tell apart a
        // source that looks at layer and version from one that assumes a constant.
        uint32_t framesPerPacket;
    };
    for (const Case& c : {Case{"libmp3lame", 44100, ".mp3", 1152}, Case{"libmp3lame", 22050, ".mp3", 576},
                          Case{"mp2", 22050, ".mp2", 1152}}) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.rate));
        ScratchDir dir;
        const std::string path = dir.file("mpeg.mp4");
        ASSERT_TRUE(ffmpeg(sineInput(0.8, c.rate) + " -c:a " + c.codec + " " + quote(path)));
        auto src = openSource(path);
        // Packs the four characters with the first in the highest byte, so ".mp3" becomes
        // 0x2E6D7033. The uint8_t casts prevent sign extension where char is signed.
        EXPECT_EQ(src->inputFormat().mFormatID, uint32_t(uint8_t(c.format[0])) << 24 | uint32_t(uint8_t(c.format[1])) << 16 | uint32_t(uint8_t(c.format[2])) << 8 | uint8_t(c.format[3]));
        EXPECT_EQ(src->inputFormat().mFramesPerPacket, c.framesPerPacket);
        EXPECT_EQ(src->getSampleFormat().mSampleRate, double(c.rate));
        // Unlike the ALAC source, which must supply labels, an MPEG source reports no channel
        // layout.
        EXPECT_EQ(src->getChannels(), nullptr);
        src->seekTo(0);
        std::vector<float> ours = asFloats(readAll(*src));
        EXPECT_EQ(ours.size(), src->length() * 2);
        // The edit list skips the encoder and decoder delay, as ffmpeg does.
        std::vector<float> theirs = asFloats(ffmpegDecodeTo(dir, path, "f32le"));
        EXPECT_LT(meanAbsDiff(ours, theirs), 1e-3);
    }
}

} // namespace

namespace {

// Reads a big-endian number, the byte order of MP4 boxes. The caller must make sure that four
// bytes exist at the offset. Each high byte is widened before its shift, so values from 0x80 up do
// not run into the sign bit of an int.
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Overwrites four existing bytes and never grows the vector, so the space must be there already.
void putBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Replaces the edit list of a file whose movie follows its media data (so that no chunk offset
// moves) with version-0 entries {segment duration in movie units, media time}.
bool replaceEditList(std::vector<uint8_t>& file, const std::vector<std::pair<uint32_t, uint32_t>>& entries)
{
    const uint8_t tag[] = {'e', 'l', 's', 't'};
    // Finds the first occurrence of the four letters, which suits files with a single track and
    // thus one edit list.
    auto it = std::search(file.begin(), file.end(), std::begin(tag), std::end(tag));
    if (it == file.end())
        return false;
    // A box begins with its 32-bit size, four bytes ahead of its type.
    const size_t elst = size_t(it - file.begin()) - 4;
    const uint32_t oldSize = be32(file, elst);
    // 16 bytes hold size, type, version with flags, and entry count; each entry adds 12. Two
    // entries make 40 bytes. The zero fill already supplies version 0 and no flags.
    std::vector<uint8_t> box(16 + 12 * entries.size());
    putBe32(box, 0, uint32_t(box.size()));
    std::copy_n(tag, 4, box.begin() + 4);
    putBe32(box, 12, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); i++) {
        putBe32(box, 16 + 12 * i, entries[i].first);
        putBe32(box, 20 + 12 * i, entries[i].second);
        // The playback rate 1.0 as a 16.16 fixed-point number.
        putBe32(box, 24 + 12 * i, 0x00010000);
    }
    // Signed, since the new list may be shorter. Replacing one version-0 entry (28 bytes) by two
    // (40 bytes) gives 12.
    const int64_t growth = int64_t(box.size()) - int64_t(oldSize);
    // Every box on the way down to the edit list grows with it.
    size_t at = 0, end = file.size();
    // The walk runs on the old layout, before any bytes move. Boxes that do not contain the edit
    // list are stepped over whole; a box that does is resized and entered, and becomes the new
    // limit.
    while (at + 8 <= end) {
        const uint32_t size = be32(file, at);
        // Sizes 0 and 1 have special meanings in MP4 and are not handled; a size of 0 would also
        // keep the loop from advancing.
        if (size < 8)
            return false;
        // The strict comparison leaves out the edit list box itself, whose replacement already
        // carries its own size.
        if (elst > at && elst < at + size) {
            putBe32(file, at, uint32_t(int64_t(size) + growth));
            // Uses the old size, because the content has not grown yet.
            end = at + size;
            // Skips the 8-byte header to reach the first child box, which fits plain containers
            // without fields of their own.
            at += 8;
            continue;
        }
        at += size;
    }
    file.erase(file.begin() + elst, file.begin() + elst + oldSize);
    file.insert(file.begin() + elst, box.begin(), box.end());
    return true;
}

// Two edits play two stretches of the track back to back; the second is reached by the source
// seeking by itself, and positions run on without a gap.
TEST(MP4Edits, TwoWindowsPlayBackToBack)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ScratchDir dir;
    const std::string path = dir.file("one.m4a");
    ASSERT_TRUE(ffmpeg(sineInput(1.0) + " -c:a alac -sample_fmt s16p " + quote(path)));
    auto whole = openSource(path);
    whole->seekTo(0);
    // Frame n of the track is expected at byte n times width here, so the slices below need the
    // original file to play from frame 0.
    const std::vector<uint8_t> reference = readAll(*whole);
    const size_t width = whole->getSampleFormat().mBytesPerFrame;

    std::vector<uint8_t> bytes = readBytes(path);
    // Movie time scale 1000: 200 ms from frame 0, then 100 ms from frame 22050.
    ASSERT_TRUE(replaceEditList(bytes, {{200, 0}, {100, 22050}}));
    const std::string edited = dir.file("two.m4a");
    writeBytes(edited, bytes);
    auto src = openSource(edited);
    ASSERT_EQ(src->editWindows().size(), 2u);
    // At 44100 Hz, 200 ms are 8820 frames and 100 ms are 4410, 13230 in all.
    EXPECT_EQ(src->length(), 8820u + 4410u);

    src->seekTo(0);
    std::vector<uint8_t> got, buf(1000 * width);
    uint64_t expectedPosition = 0;
    // The first window's 8820 frames are no multiple of 1000, so a read may come back short at the
    // seam. Only a return of 0 means the end, and only n frames of the buffer are taken.
    for (size_t n; (n = src->readSamples(buf.data(), 1000)) > 0;) {
        got.insert(got.end(), buf.begin(), buf.begin() + n * width);
        expectedPosition += n;
        EXPECT_GE(src->getPosition(), expectedPosition);
    }
    EXPECT_EQ(src->getPosition(), src->length());
    std::vector<uint8_t> expected(reference.begin(), reference.begin() + 8820 * width);
    // The second window covers track frames 22050 up to 26460.
    expected.insert(expected.end(), reference.begin() + 22050 * width, reference.begin() + (22050 + 4410) * width);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);

    // A read without a seek starts at the first window's start too.
    bytes = readBytes(path);
    // The bytes were read afresh because the earlier call had already rewritten them. This single
    // window of 100 ms covers frames 4410 up to 8820.
    ASSERT_TRUE(replaceEditList(bytes, {{100, 4410}}));
    writeBytes(edited, bytes);
    auto unseeked = openSource(edited);
    EXPECT_TRUE(readAll(*unseeked) ==
                std::vector<uint8_t>(reference.begin() + 4410 * width, reference.begin() + 8820 * width));
}

} // namespace

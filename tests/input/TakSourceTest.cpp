/*
 * Checks the format, samples, channel labels, tags, seeking and errors of TakSource against fake
 * TAK libraries. A test describes a stream in a faketak::Header, and write() stores it with its
 * samples and an optional APE tag in a scratch file. A TakSource is then built from the open file
 * and a TakModule, and hands the samples back as 32-bit words with the value in the top bits.
 * Failures arrive as std::runtime_error, and their exact texts are compared. The modules are
 * function-local statics, loaded at first use and shared by the tests that follow.
 */
#include "input/TakSource.h"

#include "core/Win32.h"
#include "tests/support/Files.h"
#include "tests/support/WaveTestSupport.h"
#include "tests/input/FakeLibrarySupport.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace fakelib;

namespace {

// The module is returned by reference and lives until the program ends, so it outlasts the sources
// that are built on it.
TakModule& fakeModule()
{
    static TakModule module({fakePath("libtak_deco_lib.so")});
    return module;
}

// A library from before the version 2.2 stream information.
TakModule& oldModule()
{
    static TakModule module({fakePath("libfake_tak_old.so")});
    return module;
}

// gtest builds a new fixture for each test, so the tests have separate scratch directories and
// leave no streams to one another.
class TakSourceTest : public ::testing::Test {
protected:
    // Always uses the name a.tak, so a second call in one test replaces the earlier stream. Finish
    // with the first source before writing the next.
    std::shared_ptr<FILE> write(const faketak::Header& h, const std::vector<uint8_t>& samples,
                                const TagLib::ByteVector& tag = {})
    {
        const std::string path = m_dir.file("a.tak");
        writeTak(path, h, samples, tag);
        return openFile(path, "rb");
    }
    // Returns "(opened)" when nothing is thrown, so an unexpected success shows up as a plain text
    // mismatch. Other exception types pass through and fail the test.
    static std::string constructionError(const std::shared_ptr<FILE>& fp, TakModule& module)
    {
        try {
            TakSource src(fp, module);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(opened)";
    }
    // Every sample of the stream, three frames at a time.
    static std::vector<uint32_t> readAll(TakSource& src)
    {
        // readSamples counts frames while the vectors count single samples, hence the factor of
        // the channel count here and in the insert below. A return of 0 ends the loop.
        std::vector<uint32_t> all, buf(3 * src.getSampleFormat().mChannelsPerFrame);
        while (size_t n = src.readSamples(buf.data(), 3))
            all.insert(all.end(), buf.begin(), buf.begin() + long(n * src.getSampleFormat().mChannelsPerFrame));
        return all;
    }
    ScratchDir m_dir;
};

// The fields up to samples describe the stream and the library; bits, flags and expected are what
// the source must report. As the streams are mono, the size of expected is also the frame count
// put in the header.
struct FormatCase {
    const char* name;
    bool old;
    int32_t sampleBits, validBits, extension, bytesPerSample;
    std::vector<uint8_t> samples; // mono
    uint32_t bits, flags;
    std::vector<uint32_t> expected;
};

TEST_F(TakSourceTest, FormatsAndWidening)
{
    // Samples are little-endian and move to the top of the word: 0x34 0x12 is 0x1234 and becomes
    // 0x12340000, while 0x30 0x12 0xF8 becomes 0xF8123000. Unsigned 8-bit samples first lose their
    // offset of 128, so 0x80 becomes 0 and 0xFF becomes 0x7F000000. Flags 20 are signed integer
    // (4) plus aligned high (16); a full 32-bit sample is packed (8) instead, giving 12.
    const std::vector<FormatCase> cases{
        {"16-bit", false, 16, 16, 0, 2, {0x34, 0x12, 0xFF, 0xFF}, 16, 20, {0x12340000u, 0xFFFF0000u}},
        {"20 valid bits of 24", false, 24, 20, 1, 3, {0x30, 0x12, 0xF8, 0x10, 0x00, 0x00}, 20, 20,
         {0xF8123000u, 0x00001000u}},
        {"without version 2.2 the sample bits count", true, 24, 20, 1, 3, {0x30, 0x12, 0xF8}, 24, 20, {0xF8123000u}},
        {"extension flag unset", false, 24, 20, 0, 3, {0x30, 0x12, 0xF8}, 24, 20, {0xF8123000u}},
        {"8-bit unsigned", false, 8, 8, 0, 1, {0x00, 0x80, 0xFF}, 8, 20, {0x80000000u, 0u, 0x7F000000u}},
        {"32-bit", false, 32, 32, 0, 4, {1, 2, 3, 0x84}, 32, 12, {0x84030201u}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        faketak::Header h = takHeader(c.sampleBits, 1, c.bytesPerSample, int64_t(c.expected.size()));
        // Set even where the extension flag is 0 or the library is old. A source that took the
        // valid bits regardless would then report 20 where 24 is expected.
        h.validBits = c.validBits;
        h.extensionFlag = c.extension;
        TakSource src(write(h, c.samples), c.old ? oldModule() : fakeModule());
        const AudioStreamBasicDescription& asbd = src.getSampleFormat();
        EXPECT_EQ(asbd.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(asbd.mBitsPerChannel, c.bits);
        EXPECT_EQ(asbd.mFormatFlags, c.flags);
        EXPECT_EQ(asbd.mBytesPerFrame, 4u);
        EXPECT_EQ(asbd.mSampleRate, 44100.0);
        EXPECT_EQ(src.length(), c.expected.size());
        EXPECT_EQ(readAll(src), c.expected);
    }
}

TEST_F(TakSourceTest, SpeakerPositionsStopAtTheFirstZero)
{
    faketak::Header h = takHeader(16, 5, 2, 0);
    h.extensionFlag = 1;
    h.speakerFlag = 1;
    // The zero ends the list, so the 5 behind it must not appear among the labels. The stream
    // still has five channels, hence 20 bytes per frame below.
    const int8_t positions[] = {1, 2, 3, 0, 5};
    std::memcpy(h.speakers, positions, sizeof positions);
    {
        TakSource src(write(h, {}), fakeModule());
        ASSERT_NE(src.getChannels(), nullptr);
        EXPECT_EQ(*src.getChannels(), (ChannelLabels{1, 2, 3}));
        EXPECT_EQ(src.getSampleFormat().mBytesPerFrame, 20u);
    }
    // The header is unchanged, but the old library gives no speaker positions, so there are no
    // labels. Clearing the speaker flag has the same effect with the newer library.
    EXPECT_EQ(TakSource(write(h, {}), oldModule()).getChannels(), nullptr);
    h.speakerFlag = 0;
    EXPECT_EQ(TakSource(write(h, {}), fakeModule()).getChannels(), nullptr);
}

TEST_F(TakSourceTest, SeekingAndPosition)
{
    std::vector<uint8_t> samples;
    // Frame i holds i on the left and 0x8000 + i on the right, so a sample tells both its frame
    // and its channel. Frame 7 reads as 0x00070000 and 0x80070000.
    for (int i = 0; i < 10; ++i)
        samples.insert(samples.end(), {uint8_t(i), 0, uint8_t(i), 0x80}); // stereo 16-bit
    TakSource src(write(takHeader(16, 2, 2, 10), samples), fakeModule());
    EXPECT_TRUE(src.isSeekable());
    std::vector<uint32_t> buf(8);
    ASSERT_EQ(src.readSamples(buf.data(), 2), 2u);
    EXPECT_EQ(src.getPosition(), 2u);
    src.seekTo(7);
    EXPECT_EQ(src.getPosition(), 7u);
    // Four frames are asked for at position 7 of 10, so only 7, 8 and 9 come back. With two
    // channels, buf[4] is the left sample of frame 9. The next read returns 0 and does not throw.
    ASSERT_EQ(src.readSamples(buf.data(), 4), 3u);
    EXPECT_EQ(buf[0], 0x00070000u);
    EXPECT_EQ(buf[1], 0x80070000u);
    EXPECT_EQ(buf[4], 0x00090000u);
    EXPECT_EQ(src.readSamples(buf.data(), 4), 0u);
    try {
        src.seekTo(11);
        FAIL() << "seek past the end accepted";
    } catch (const std::runtime_error& e) {
        // The expected text is a call expression with its member and argument names, so renaming
        // those in TakSource means changing this string too.
        EXPECT_STREQ(e.what(), "m_module.SSD_Seek(m_decoder.get(), count)");
    }
}

TEST_F(TakSourceTest, RefusalsAtConstruction)
{
    // A missing library does not make the TakModule constructor throw. The refusal comes when a
    // source is built on it, with the same text as for the incompatible library.
    static TakModule absent({"libno_such_tak_library.so"});
    static TakModule incompatible({fakePath("libfake_tak_incompatible.so")});
    ASSERT_TRUE(incompatible.loaded()); // it stays loaded, only unusable
    faketak::Header damagedHeader = takHeader(16, 1, 2, 4);
    // Damage in frame 0 is already reported by the constructor. Damage in a later frame lets the
    // source open and shows up in readSamples, as ReadFailuresReachTheCaller checks with frame 2.
    damagedHeader.damagedFrame = 0;
    faketak::Header noChannels = takHeader(16, 1, 2, 0);
    noChannels.channels = 0;

    // A valid stream without frames, so both refusals below are due to the module and not to the
    // file.
    const std::shared_ptr<FILE> tak = write(takHeader(16, 1, 2, 0), {});
    EXPECT_EQ(constructionError(tak, absent), "TAK module not loaded");
    EXPECT_EQ(constructionError(tak, incompatible), "TAK module not loaded");
    const std::string junk = m_dir.file("junk.tak");
    writeBytes(junk, std::vector<uint8_t>(100, 'x'));
    EXPECT_EQ(constructionError(openFile(junk, "rb"), fakeModule()), "tak_SSD_Create_FromStream");
    EXPECT_EQ(constructionError(write(damagedHeader, std::vector<uint8_t>(8)), fakeModule()),
              "TAK: damaged frame found");
    EXPECT_EQ(constructionError(write(noChannels, {}), fakeModule()), "TAK: unsupported stream format");
}

TEST_F(TakSourceTest, ReadFailuresReachTheCaller)
{
    const char* const readCall = "m_module.SSD_ReadAudio(m_decoder.get(), &m_buffer[0], nsamples, &nread)";
    struct Case {
        int64_t damagedFrame;
        int32_t mode;
        const char* message;
    };
    // Frame 2 lies within the four frames requested. In the other two cases -1 names no frame,
    // which leaves the read mode as the cause; a negative frame count is reported just like a
    // failed call.
    for (const Case& c : {Case{2, faketak::kReadNormal, "TAK: damaged frame found"},
                          Case{-1, faketak::kReadFails, readCall},
                          Case{-1, faketak::kReadNegativeCount, readCall}}) {
        SCOPED_TRACE(c.message);
        faketak::Header h = takHeader(16, 1, 2, 4);
        h.damagedFrame = c.damagedFrame;
        h.readMode = c.mode;
        // Stands outside the try block, so an exception from the constructor cannot pass for the
        // expected read error.
        TakSource src(write(h, std::vector<uint8_t>(8)), fakeModule());
        std::vector<uint32_t> buf(4);
        try {
            src.readSamples(buf.data(), 4);
            FAIL() << "read succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST_F(TakSourceTest, TagsFromTheApeTag)
{
    TagLib::APE::Tag tag;
    tag.addValue("Title", TagLib::String("Grüße", TagLib::String::UTF8));
    tag.addValue("Artist", "Someone");
    // A cover item holds a file name, a zero byte and then the image. The length is given because
    // of that zero: 9 + 1 + 4 = 14 bytes, of which the last 4 must remain as the cover. The other
    // binary item must not become a tag.
    tag.setData("Cover Art (front)", TagLib::ByteVector("cover.png\0\x89PNG", 14));
    tag.setData("Other Binary", TagLib::ByteVector("x\0y", 3));
    const std::shared_ptr<FILE> fp = write(takHeader(16, 1, 2, 2), {1, 0, 2, 0}, tag.render());
    TakSource src(fp, fakeModule());
    const TagMap expected{{"title", "Grüße"}, {"artist", "Someone"}, {"COVER ART", std::string("\x89PNG", 4)}};
    EXPECT_EQ(src.getTags(), expected);
    // The descriptor is where the library left it after the header, so decoding goes on from there.
    EXPECT_EQ(util::seekDescriptor(util::fileDescriptor(fp.get()), 0, SEEK_CUR), int64_t(sizeof(faketak::Header)));
    std::vector<uint32_t> buf(2);
    ASSERT_EQ(src.readSamples(buf.data(), 2), 2u);
    EXPECT_EQ(buf, (std::vector<uint32_t>{0x10000u, 0x20000u}));
}

TEST_F(TakSourceTest, DamagedTagStillOpens)
{
    TagLib::APE::Tag tag;
    tag.addValue("Title", "lost");
    TagLib::ByteVector bytes = tag.render();
    // The footer's tag size now claims more than the file holds.
    const unsigned footer = bytes.size() - 32;
    // An APE footer is 32 bytes long and holds the tag size as a little-endian number at offset
    // 12. With its three low bytes at 0xFF, the size is at least 16777215, far more than this
    // small file.
    bytes[footer + 12] = char(0xFF);
    bytes[footer + 13] = char(0xFF);
    bytes[footer + 14] = char(0xFF);
    TakSource src(write(takHeader(16, 1, 2, 2), {1, 0, 2, 0}, bytes), fakeModule());
    EXPECT_TRUE(src.getTags().empty());
    std::vector<uint32_t> buf(2);
    EXPECT_EQ(src.readSamples(buf.data(), 2), 2u);
}

TEST_F(TakSourceTest, FilesBeyondFourGiBKeepTheirTagsAndDecodeFromTheHeader)
{
    TagLib::APE::Tag tag;
    tag.addValue("Title", "far away");
    const std::string path = m_dir.file("big.tak");
    writeTak(path, takHeader(16, 1, 2, 2), {1, 0, 2, 0});
    // A sparse file of more than 4 GiB with the tag at its end.
    std::filesystem::resize_file(path, (uint64_t(1) << 32) + 16);
    {
        // Append mode puts the tag behind the enlarged file, past the 4 GiB mark, where an offset
        // cut to 32 bits would wrap round to 16. The block closes the stream, and so flushes it,
        // before the file is opened for reading.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const TagLib::ByteVector bytes = tag.render();
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    const std::shared_ptr<FILE> fp = openFile(path, "rb");
    TakSource src(fp, fakeModule());
    EXPECT_EQ(src.getTags(), (TagMap{{"title", "far away"}}));
    // The tag reader went to the end of the file; the descriptor is back where the library left it.
    EXPECT_EQ(util::seekDescriptor(util::fileDescriptor(fp.get()), 0, SEEK_CUR), int64_t(sizeof(faketak::Header)));
    std::vector<uint32_t> buf(2);
    ASSERT_EQ(src.readSamples(buf.data(), 2), 2u);
    EXPECT_EQ(buf, (std::vector<uint32_t>{0x10000u, 0x20000u}));
}

} // namespace

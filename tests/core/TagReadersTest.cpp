/*
 * Feeds hand-built tags, AIFF images, CAF info payloads and a descriptor-backed stream to the core
 * readers and compares the resulting maps or bytes with exact expectations. The frame helpers fill
 * a TagLib tag, the rendered tag goes through aiffWith() into an ID3 chunk, and the fixture writes
 * that image to its scratch directory and reads it back through a raw descriptor. Expected names
 * follow the vocabulary tables, so a change there shows up here too. After each AIFF read the
 * fixture also checks that the descriptor stands where it stood before.
 */
#include "core/CAFInfoReader.h"
#include "core/ID3TagReader.h"
#include "core/TagLibStream.h"
#include "core/TagVocabulary.h"
#include "core/Win32.h"
#include "tests/support/Files.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

using namespace testsupport;

namespace {

// The frame is allocated with new because addFrame() hands ownership to the tag, which deletes it.
// The id must supply at least four bytes, as exactly four are taken.
TagLib::ID3v2::TextIdentificationFrame* textFrame(const char* id, const char* utf8)
{
    auto f = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id, 4), TagLib::String::UTF8);
    f->setText(TagLib::String(utf8, TagLib::String::UTF8));
    return f;
}

// A null value leaves the frame with its description alone, which the reader must turn into an
// empty value rather than drop.
TagLib::ID3v2::UserTextIdentificationFrame* userFrame(const char* description, const char* value)
{
    auto f = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    f->setDescription(description);
    if (value)
        f->setText(value);
    return f;
}

TagLib::ID3v2::AttachedPictureFrame* picture(TagLib::ID3v2::AttachedPictureFrame::Type type, const char* data)
{
    auto f = new TagLib::ID3v2::AttachedPictureFrame;
    f->setType(type);
    f->setMimeType("image/jpeg");
    f->setPicture(TagLib::ByteVector(data));
    return f;
}

std::vector<uint8_t> bytesOf(const TagLib::ByteVector& v)
{
    return std::vector<uint8_t>(v.data(), v.data() + v.size());
}

// An AIFF file with the given ID3 chunks after its sound data.
std::vector<uint8_t> aiffWith(const std::vector<std::vector<uint8_t>>& id3Chunks)
{
    // The body is built first because the FORM size in front of it must already be known.
    ByteWriter body;
    body.tag("AIFF");
    // COMM payload of 18 bytes: mono, 4 sample frames, 16 bits, then a 10-byte extended float. Its
    // exponent 0x400E minus the bias 16383 is 15, so the leading 16 bits of the mantissa, 0xAC44,
    // stand for 44100.
    body.tag("COMM").be32(18).be16(1).be32(4).be16(16);
    const uint8_t rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    body.raw(rate44100, 10);
    body.tag("SSND").be32(8 + 8).be32(0).be32(0).zeros(8);
    for (const auto& payload : id3Chunks) {
        body.tag("ID3 ").be32(uint32_t(payload.size())).raw(payload);
        // IFF chunks start at even offsets; the pad byte is not counted in the chunk's own size,
        // though it does count in the FORM size.
        if (payload.size() & 1)
            body.u8(0);
    }
    ByteWriter file;
    file.tag("FORM").be32(uint32_t(body.size())).raw(body.data());
    return file.data();
}

class TagReadersTest : public ::testing::Test {
protected:
    TagMap readAiff(const std::vector<uint8_t>& bytes, int64_t startAt = 0)
    {
        std::string path = m_dir.file("t.aiff");
        writeBytes(path, bytes);
        return readAiffFile(path, startAt);
    }
    TagMap readAiffFile(const std::string& path, int64_t startAt = 0)
    {
        auto fp = openFile(path, "rb");
        int fd = util::fileDescriptor(fp.get());
        // The descriptor may not be at the start when readID3Chunk() gets it, so that function has
        // to seek for itself and put the position back.
        util::seekDescriptor(fd, startAt, SEEK_SET);
        TagMap tags = readID3Chunk(fd);
        EXPECT_EQ(util::seekDescriptor(fd, 0, SEEK_CUR), startAt);
        return tags;
    }
    ScratchDir m_dir;
};

TEST_F(TagReadersTest, ID3v2FramesMapToTheVocabulary)
{
    using Pic = TagLib::ID3v2::AttachedPictureFrame;
    TagLib::ID3v2::Tag tag;
    tag.addFrame(textFrame("TIT2", "first"));
    tag.addFrame(textFrame("TIT2", "a\xF0\x9F\x8E\xB5"));   // a repeated frame adds a value; non-BMP text
    tag.addFrame(textFrame("TPE1", "Artist"));
    tag.addFrame(textFrame("TRCK", "3/12"));
    tag.addFrame(textFrame("TPOS", "1/2"));
    tag.addFrame(textFrame("TCOP", "(C) someone"));
    tag.addFrame(textFrame("TDOR", "1999"));
    tag.addFrame(textFrame("TCMP", "1"));
    // An ID3v1 genre number, expected back as its name, Rock.
    tag.addFrame(textFrame("TCON", "17"));
    tag.addFrame(textFrame("TSSE", "not in the table"));   // skipped: no row for it
    tag.addFrame(userFrame("replaygain_track_gain", "-6.50 dB"));
    tag.addFrame(userFrame("empty value", nullptr));
    // The back cover goes in first, so a reader that took the first picture would fail here.
    tag.addFrame(picture(Pic::BackCover, "back"));
    tag.addFrame(picture(Pic::FrontCover, "front"));

    TagMap expected = {
        {"title", "first; a\xF0\x9F\x8E\xB5"},
        {"artist", "Artist"},
        {"track number", "3/12"},
        {"DISC NUMBER", "1/2"},
        {"copyright", "(C) someone"},
        {"ORIGINAL RELEASE DATE", "1999"},
        {"iTunes:cpil", "1"},
        {"genre", "Rock"},
        {"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
        {"EMPTY VALUE", ""},
        {"COVER ART", "front"},
    };
    EXPECT_EQ(readID3v2Tags(tag), expected);

    // The same through an AIFF file's ID3 chunk.
    EXPECT_EQ(readAiff(aiffWith({bytesOf(tag.render())})), expected);
}

TEST_F(TagReadersTest, EveryFrameOfTheTableIsReadAfterARoundTripThroughTheFile)
{
    TagLib::ID3v2::Tag tag;
    TagMap raw;
    int i = 0;
    for (const auto& row : kID3v2FrameToTagName) {
        // The counter advances here, so the numeric values below use the incremented i: the first
        // row can yield 1 or 1991, not 0 or 1990.
        std::string id = row.key, value = 'v' + std::to_string(i++);
        // Number fields need real numbers, since normalizeTags() drops a track number without
        // digits.
        if (id == "TRCK" || id == "TPOS" || id == "TBPM" || id == "TCMP")
            value = std::to_string(i);
        else if (id == "TDRC" || id == "TDOR")
            value = std::to_string(1990 + i);
        else if (id == "TCON")
            value = "Jazz";
        tag.addFrame(textFrame(row.key, value.c_str()));
        raw[row.name] = value;
    }
    TagMap got = readAiff(aiffWith({bytesOf(tag.render())}));
    EXPECT_EQ(got, normalizeTags(raw));
    EXPECT_EQ(got.size(), std::size(kID3v2FrameToTagName));
}

TEST_F(TagReadersTest, OnlyAFrontCoverBecomesCoverArtAndPlainDiscNumbersStay)
{
    using Pic = TagLib::ID3v2::AttachedPictureFrame;
    TagLib::ID3v2::Tag tag;
    tag.addFrame(picture(Pic::BackCover, "back"));
    tag.addFrame(textFrame("TPOS", "1"));
    EXPECT_EQ(readID3v2Tags(&tag), (TagMap{{"DISC NUMBER", "1"}}));
    // The cast selects the pointer overload; a null tag reads as an empty map.
    EXPECT_TRUE(readID3v2Tags(static_cast<const TagLib::ID3v2::Tag*>(nullptr)).empty());
}

TEST_F(TagReadersTest, AiffChunksFirstWinsNoneIsEmptyAndThePositionIsKept)
{
    TagLib::ID3v2::Tag one, two;
    one.addFrame(textFrame("TIT2", "one"));
    two.addFrame(textFrame("TIT2", "two"));
    // The title comes from the chunk stored first; the second chunk is neither merged in nor
    // joined.
    EXPECT_EQ(readAiff(aiffWith({bytesOf(one.render()), bytesOf(two.render())}), 17),
              (TagMap{{"title", "one"}}));
    EXPECT_TRUE(readAiff(aiffWith({}), 5).empty());
    EXPECT_TRUE(readAiff({'n', 'o', 't', ' ', 'a', 'i', 'f', 'f'}).empty());
    // A chunk that claims far more bytes than the file holds.
    auto rendered = bytesOf(one.render());
    auto broken = aiffWith({rendered});
    // Counting back from the end over the pad byte, the payload and the 4 size bytes gives the
    // most significant byte of the big-endian chunk size.
    broken[broken.size() - (rendered.size() & 1) - rendered.size() - 4] = 0x7F;   // 2 GiB
    EXPECT_NO_THROW(readAiff(broken, 3));
}

TEST_F(TagReadersTest, ReadsTheID3ChunkOfAiffFilesMadeByFfmpeg)
{
    REQUIRE_TOOLS("ffmpeg");
    for (const char* version : {"3", "4"}) {
        SCOPED_TRACE(version);
        std::string path = m_dir.file(std::string("ff") + version + ".aiff");
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i anullsrc=r=44100:cl=mono -t 0.05 "
                      "-metadata title='T\xC3\xAFtle \xF0\x9F\x8E\xB5' -metadata artist=Someone "
                      "-metadata album=Record -metadata track=3/12 -metadata disc=1/2 "
                      "-write_id3v2 1 -id3v2_version " + std::string(version) + " " + quote(path)),
                  0);
        TagMap tags = readAiffFile(path, 12);
        EXPECT_EQ(tags["title"], "T\xC3\xAFtle \xF0\x9F\x8E\xB5");
        EXPECT_EQ(tags["artist"], "Someone");
        EXPECT_EQ(tags["album"], "Record");
        EXPECT_EQ(tags["track number"], "3/12");
        EXPECT_EQ(tags["DISC NUMBER"], "1/2");
    }
}

TEST_F(TagReadersTest, CafInfoPayloads)
{
    auto payload = [](std::initializer_list<const char*> strings, bool finalNul = true) {
        ByteWriter b;
        // The count is in pairs and rounds down: three strings give 1, leaving the third as
        // surplus that must be ignored. With finalNul false the last string runs to the end of the
        // payload.
        b.be32(uint32_t(strings.size() / 2));
        size_t i = 0;
        for (const char* s : strings) {
            b.raw(s, std::strlen(s));
            if (++i < strings.size() || finalNul)
                b.u8(0);
        }
        return b.data();
    };
    struct Case {
        std::vector<uint8_t> payload;
        TagMap tags;
    };
    // A count with no strings behind it, or a payload too short for the count, gives an empty map.
    // For repeated keys the later value wins, a separate track total is merged into the number,
    // and an invalid UTF-8 byte becomes U+FFFD.
    const Case cases[] = {
        {{0, 0, 0, 1}, {}},
        {{0, 0}, {}},
        {payload({"title", "T", "artist"}), {{"title", "T"}}},
        {payload({"title", "T", "artist", "A"}, false), {{"title", "T"}, {"artist", "A"}}},
        {payload({"title", "T", "title", "U"}), {{"title", "U"}}},
        {payload({"track number", "3", "TOTAL TRACKS", "12", "comments", "c"}),
         {{"track number", "3/12"}, {"comments", "c"}}},
        {payload({"title", "bad \xFF"}), {{"title", "bad \xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseCAFInfo(c.payload), c.tags);
}

TEST_F(TagReadersTest, StreamReadsSeeksAndRefusesToWrite)
{
    std::string path = m_dir.file("s.bin");
    std::vector<uint8_t> data(100);
    // Each byte equals its offset, so a value read tells where it was read from.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    writeBytes(path, data);
    auto fp = openFile(path, "rb");
    // The reader is given the bare descriptor, so fp must stay open as long as s is used.
    TagLibX::FDIOStreamReader s(util::fileDescriptor(fp.get()));
    EXPECT_TRUE(s.readOnly());
    EXPECT_TRUE(s.isOpen());
    EXPECT_EQ(s.length(), 100);
    s.seek(-4, TagLib::IOStream::End);
    EXPECT_EQ(s.tell(), 96);
    // An empty read must leave the position alone, which the first byte of the next block, 96,
    // confirms.
    EXPECT_EQ(s.readBlock(0).size(), 0u);
    TagLib::ByteVector tail = s.readBlock(10);
    ASSERT_EQ(tail.size(), 4u);
    EXPECT_EQ(uint8_t(tail[0]), 96);
    EXPECT_EQ(s.readBlock(10).size(), 0u);
    s.seek(10);
    s.seek(5, TagLib::IOStream::Current);
    EXPECT_EQ(s.tell(), 15);
    // A count from a hostile size field reads what is there without allocating the count.
    EXPECT_EQ(s.readBlock(0xFFFFFFF0ul).size(), 85u);

    struct Op {
        std::function<void()> call;
        const char* text;
    };
    const Op ops[] = {
        {[&] { s.writeBlock("x"); }, "writeBlock: Not implemented"},
        {[&] { s.insert("x", 0, 0); }, "insert: Not implemented"},
        {[&] { s.removeBlock(0, 1); }, "removeBlock: Not implemented"},
        {[&] { s.truncate(0); }, "truncate: Not implemented"},
    };
    for (const auto& op : ops) {
        try {
            op.call();
            ADD_FAILURE() << op.text;
        } catch (const TagLibX::NotImplemented& e) {
            EXPECT_STREQ(e.what(), op.text);
        }
    }

    // Through a pipe: no length, the block still ends with the data.
    auto pipe = pipeFrom(path);
    TagLibX::FDIOStreamReader p(util::fileDescriptor(pipe.get()));
    EXPECT_EQ(p.readBlock(1ul << 30).size(), 100u);
}

} // namespace

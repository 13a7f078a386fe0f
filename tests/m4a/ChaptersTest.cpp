/*
 * Checks how chapters, given as titles with durations in seconds, end up in an M4A file: as a text
 * track that the audio track refers to, and as a chpl list with absolute start times. One helper
 * writes a complete file from placeholder packets, and small parsers turn stts and chpl back into
 * plain lists. The tests cover exact bytes, the output of outside readers, extreme titles and
 * durations, and a file without chapters.
 */
#include "M4ATestSupport.h"

#include "core/StringUtils.h"

using namespace m4atest;
using namespace testsupport;

namespace {

// An LC stereo 44.1 kHz track of placeholder packets: the container is all these tests read.
const std::vector<uint8_t> kAsc = {0x12, 0x10};

// The default 2600 packets hold 2662400 frames; less 2112 of priming and 500 of padding, 2659788
// play, about 60.3 seconds. At least three packets are needed, or the length passed to
// setGaplessInfo goes negative.
Bytes writeWithChapters(const std::string& path, const std::vector<Chapter>& chapters, uint32_t packets = 2600)
{
    MP4Sink sink(wide(path), kAsc, false);
    Bytes packet(64, 0);
    for (uint32_t i = 0; i < packets; ++i)
        sink.writeSamples(packet.data(), packet.size(), 1024);
    sink.setGaplessInfo({int64_t(packets) * 1024 - 2112 - 500, 2112, 500});
    sink.setChapters(chapters);
    sink.writeTags();
    sink.close();
    return readBytes(path);
}

// Expands the runs to one duration per sample, so a test need not care how equal neighbours are
// grouped.
std::vector<uint32_t> sttsDurations(const Box& stts)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < be32(stts.body + 4); ++i)
        for (uint32_t n = 0; n < be32(stts.body + 8 + 8 * i); ++n)
            out.push_back(be32(stts.body + 12 + 8 * i));
    return out;
}

struct ListEntry {
    uint64_t start;
    std::string title;
};

std::vector<ListEntry> chapterList(const Box& chpl)
{
    std::vector<ListEntry> out;
    const uint8_t* p = chpl.body;
    EXPECT_EQ(p[0], 1); // version
    uint32_t count = be32(p + 5);
    // Entries follow the 32-bit count at byte 5. Each has 8 bytes of start time, one length byte
    // and the title, so the entry for One takes 12 bytes.
    p += 9;
    for (uint32_t i = 0; i < count; ++i) {
        ListEntry e{be64(p), std::string(p + 9, p + 9 + p[8])};
        p += 9 + p[8];
        out.push_back(e);
    }
    return out;
}

bool validUtf8(const std::string& s)
{
    // Relies on utf8ToWide throwing std::runtime_error for malformed input.
    try {
        util::utf8ToWide(s);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

TEST(ChapterTest, TextTrackAndListWithPriming)
{
    std::string path = tempFile("chapters.m4a");
    Bytes file = writeWithChapters(path, {{L"One", 10}, {L"Two", 20}, {L"Three", 30}});

    // Track 2 is the chapter text track: disabled, referenced once from the audio track.
    ASSERT_TRUE(has(file, "moov.trak[1]"));
    Box tkhd = find(file, "moov.trak[1].tkhd");
    // 14 is 8 + 4 + 2: the lowest bit, which would enable the track, is clear.
    EXPECT_EQ(be32(tkhd.body) & 0xFFFFFF, 14u);
    Box chap = find(file, "moov.trak[0].tref.chap");
    ASSERT_EQ(chap.bodySize(), 4u);
    EXPECT_EQ(be32(chap.body), be32(tkhd.body + 12)); // the text track's id
    EXPECT_EQ(children(find(file, "moov.trak[1].mdia.minf")).front().type, "gmhd");
    EXPECT_TRUE(has(file, "moov.trak[1].mdia.minf.stbl.stsd.text"));

    EXPECT_EQ(sttsDurations(find(file, "moov.trak[1].mdia.minf.stbl.stts")),
              (std::vector<uint32_t>{441000, 882000, 1323000}));
    // The first sample: length, title, then the encoding modifier.
    uint32_t offset = be32(find(file, "moov.trak[1].mdia.minf.stbl.stco").body + 8);
    Box stsz = find(file, "moov.trak[1].mdia.minf.stbl.stsz");
    ASSERT_EQ(be32(stsz.body + 4), 0u);
    // 2 length bytes, 3 of title and 12 of encd box.
    ASSERT_EQ(be32(stsz.body + 12), 17u);
    EXPECT_EQ(Bytes(file.begin() + offset, file.begin() + offset + 17),
              (Bytes{0, 3, 'O', 'n', 'e', 0, 0, 0, 12, 'e', 'n', 'c', 'd', 0, 0, 1, 0}));

    // Only the list's start times carry the priming (2112 / 44100 s, in 100 ns).
    std::vector<ListEntry> list = chapterList(find(file, "moov.udta.chpl"));
    ASSERT_EQ(list.size(), 3u);
    // The priming is 478911.56 units, rounded to the nearest; the later starts add exactly 10 s
    // and 30 s to it.
    EXPECT_EQ(list[0].start, 478912u);
    EXPECT_EQ(list[1].start, 100478912u);
    EXPECT_EQ(list[2].start, 300478912u);
    EXPECT_EQ(list[2].title, "Three");
    std::remove(path.c_str());
}

TEST(ChapterTest, PlayersListTheChapters)
{
    REQUIRE_TOOLS("ffprobe", "mediainfo");
    std::string path = tempFile("chapters-tools.m4a");
    writeWithChapters(path, {{L"Intro", 10}, {L"Verse \u00e9", 20}, {L"End", 30.5}}, 2600);
    std::string out = capture("ffprobe -v error -show_chapters -of csv=p=0 " + shq(path));
    std::istringstream lines(out);
    std::string line;
    std::vector<std::pair<double, std::string>> seen;
    while (std::getline(lines, line)) {
        // id,time_base,start,start_time,end,end_time,title
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string part;
        // Splitting at commas works because none of the titles contains one.
        while (std::getline(fields, part, ','))
            f.push_back(part);
        ASSERT_GE(f.size(), 7u) << line;
        seen.emplace_back(std::stod(f[3]), f[6]);
    }
    ASSERT_EQ(seen.size(), 3u) << out;
    const double starts[] = {0, 10, 30};
    const char* titles[] = {"Intro", "Verse \xc3\xa9", "End"};
    for (int i = 0; i < 3; ++i) {
        // The tolerance is just above the 0.048 s of priming, so start times with or without it
        // pass.
        EXPECT_NEAR(seen[i].first, starts[i], 0.05);
        EXPECT_EQ(seen[i].second, titles[i]);
    }
    std::string info = capture("mediainfo --Output=JSON " + shq(path));
    EXPECT_NE(info.find("\"@type\": \"Menu\""), std::string::npos) << info;
    std::remove(path.c_str());
}

// Long titles are cut at a whole character; a start beyond the end becomes an empty chapter.
TEST(ChapterTest, LongTitlesAndNegativeDurations)
{
    std::string path = tempFile("chapters-edge.m4a");
    std::wstring longTitle(750, L'\u00e9'); // 1500 bytes of UTF-8
    Bytes file = writeWithChapters(path, {{longTitle, 5}, {L"", 10}, {L"late", -3}});

    Box stsz = find(file, "moov.trak[1].mdia.minf.stbl.stsz");
    uint32_t size = be32(stsz.body + 12);
    // The title keeps 1022 bytes, or 511 whole two-byte characters; the other 14 are the length
    // field and the encd box.
    EXPECT_EQ(size, 1022u + 14);
    EXPECT_EQ(be32(stsz.body + 16), 14u); // the empty title
    uint32_t offset = be32(find(file, "moov.trak[1].mdia.minf.stbl.stco").body + 8);
    EXPECT_EQ(be16(&file[offset]), 1022u);
    EXPECT_TRUE(validUtf8(std::string(file.begin() + offset + 2, file.begin() + offset + 2 + 1022)));

    std::vector<ListEntry> list = chapterList(find(file, "moov.udta.chpl"));
    ASSERT_EQ(list.size(), 3u);
    // A length byte could hold 255, but an odd count would split a two-byte character, so 127 of
    // them remain.
    EXPECT_EQ(list[0].title.size(), 254u);
    EXPECT_TRUE(validUtf8(list[0].title));
    EXPECT_EQ(list[1].title, "");
    EXPECT_EQ(list[2].start, list[1].start + 100000000u);

    std::vector<uint32_t> durations = sttsDurations(find(file, "moov.trak[1].mdia.minf.stbl.stts"));
    // The -3 seconds become 0, so the last chapter starts at 15 seconds and has no length.
    EXPECT_EQ(durations, (std::vector<uint32_t>{220500, 441000, 0}));
    std::remove(path.c_str());
}

TEST(ChapterTest, NoChaptersNoTrack)
{
    std::string path = tempFile("chapters-none.m4a");
    Bytes file = writeWithChapters(path, {}, 10);
    EXPECT_FALSE(has(file, "moov.trak[1]"));
    EXPECT_FALSE(has(file, "moov.udta.chpl"));
    // The audio track must not keep a reference to a text track that does not exist.
    EXPECT_FALSE(has(file, "moov.trak.tref"));
    std::remove(path.c_str());
}

// Tags from the item list, chapters from a chapter track or a Nero chapter list, and the
// gapless window from iTunSMPB.
#include "tests/input/MP4TestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <algorithm>

using namespace mp4sourcetest;
using namespace testsupport;

namespace {

// Gives "(none)" for a key the source lacks, so that a failed comparison shows the absence. The
// iterator and end() come from two getTags calls, which is valid only while both return a
// reference to the same unchanged map.
std::string tag(MP4Source& src, const char* key)
{
    auto it = src.getTags().find(key);
    return it == src.getTags().end() ? "(none)" : it->second;
}

TEST(MP4Tags, ItemsWrittenByFfmpeg)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ScratchDir dir;
    const std::string path = dir.file("tags.m4a");
    // The input names are ffmpeg's, the expected ones the source's: track comes back as "track
    // number", disc as "disc number" and date as "year".
    ASSERT_TRUE(ffmpeg(sineInput(0.2) + " -c:a alac -sample_fmt s16p -metadata title=\"Schöne Grüße\" "
                       "-metadata artist=Someone -metadata album=Album -metadata track=3/12 -metadata disc=1/2 "
                       "-metadata genre=Rock -metadata date=2020 " + quote(path)));
    auto src = openSource(path);
    EXPECT_EQ(tag(*src, "title"), "Schöne Grüße");
    EXPECT_EQ(tag(*src, "artist"), "Someone");
    EXPECT_EQ(tag(*src, "album"), "Album");
    EXPECT_EQ(tag(*src, "track number"), "3/12");
    EXPECT_EQ(tag(*src, "DISC NUMBER"), "1/2");
    EXPECT_EQ(tag(*src, "genre"), "Rock");
    EXPECT_EQ(tag(*src, "year"), "2020");
    // ffmpeg adds this item itself. rfind with position 0 can match at the very start only, so
    // this is a prefix test and the version after "Lavf" does not matter.
    EXPECT_EQ(tag(*src, "encoding application").rfind("Lavf", 0), 0u);
}

TEST(MP4Tags, GenreNumberTempoArtworkAndFreeformItems)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    const std::string path = dir.file("ap.m4a");
    const std::string red = dir.file("red.png"), blue = dir.file("blue.png");
    ASSERT_TRUE(ffmpeg(sineInput(0.2) + " -c:a aac " + quote(path)));
    ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=red:s=8x8 -frames:v 1 " + quote(red)));
    ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=blue:s=8x8 -frames:v 1 " + quote(blue)));
    // AtomicParsley rewrites the file in place, so it has to finish before the source opens it. It
    // stores a standard genre as a number, which the source turns back into the name
    // "classicrock", not the "Classic Rock" given here.
    ASSERT_EQ(run("AtomicParsley " + quote(path) + " --genre \"Classic Rock\" --bpm 120 --artwork " + quote(red) +
                  " --artwork " + quote(blue) +
                  " --rDNSatom \"some value\" name=MyNote domain=org.example --overWrite >/dev/null 2>&1"),
              0);
    auto src = openSource(path);
    EXPECT_EQ(tag(*src, "genre"), "classicrock");
    EXPECT_EQ(tag(*src, "tempo"), "120");
    // Of two pictures the first is the cover.
    const std::vector<uint8_t> first = readBytes(red);
    EXPECT_EQ(tag(*src, "COVER ART"), std::string(first.begin(), first.end()));
    // Freeform items keep their own name as the key.
    EXPECT_EQ(tag(*src, "MyNote"), "some value");
}

// Chapters from ffmetadata: ffmpeg writes a text chapter track and a Nero list; the track wins,
// and with its reference gone the list is read.
TEST(MP4Chapters, ChapterTrackThenNeroList)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ScratchDir dir;
    const std::string meta = dir.file("meta.txt");
    // In a time base of 1/1000 the chapters run from 0 to 500 and from 500 to 1300, so the file
    // needs 1.3 seconds of audio.
    const std::string text = ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=First\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1300\ntitle=Zweite Ä\n";
    writeBytes(meta, std::vector<uint8_t>(text.begin(), text.end()));
    const std::string path = dir.file("chap.m4a");
    // Input 0 is the sine and input 1 the metadata file: -map 0 takes the audio from the first,
    // -map_chapters 1 the chapters from the second.
    ASSERT_TRUE(ffmpeg(sineInput(1.3) + " -i " + quote(meta) + " -map 0 -map_chapters 1 -c:a alac -sample_fmt s16p " +
                       quote(path)));

    // Run on both files, since the two chapter forms must give the same result. A failed ASSERT
    // leaves just the lambda, which is enough to keep chapters[1] from being read in a short list.
    auto check = [](MP4Source& src) {
        const std::vector<Chapter>& chapters = src.getChapters();
        ASSERT_EQ(chapters.size(), 2u);
        EXPECT_EQ(chapters[0].title, L"First");
        EXPECT_NEAR(chapters[0].seconds, 0.5, 1e-3);
        EXPECT_EQ(chapters[1].title, L"Zweite \u00C4");
        // The seconds are a chapter's length, not its start: 1300 - 500 = 800 ms.
        EXPECT_NEAR(chapters[1].seconds, 0.8, 1e-3);
    };
    auto src = openSource(path);
    check(*src);
    const uint64_t length = src->length();

    std::vector<uint8_t> bytes = readBytes(path);
    const uint8_t tref[] = {'t', 'r', 'e', 'f'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(tref), std::end(tref));
    ASSERT_NE(at, bytes.end());
    // "free" is as long as "tref", so the box keeps its size and no offset in the file moves. Its
    // new type makes it a box to skip, and with it goes the audio track's reference to the chapter
    // track.
    std::copy_n("free", 4, at);
    const std::string nero = dir.file("nero.m4a");
    writeBytes(nero, bytes);
    auto fromList = openSource(nero);
    check(*fromList);
    // The edit list, not the first chapter start, still gives the window.
    EXPECT_EQ(fromList->length(), length);
}

// iTunSMPB gives the window when the track has no edit list.
TEST(MP4Gapless, WindowFromITunSMPB)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    const std::string withEdits = dir.file("edits.m4a");
    const std::string plain = dir.file("plain.m4a");
    ASSERT_TRUE(ffmpeg(sineInput(1.3) + " -c:a aac " + quote(withEdits)));
    // Copying the stream keeps the coded AAC packets as they are, so the two files differ in their
    // trimming data and not in their audio. The comparison at the end rests on that.
    ASSERT_TRUE(ffmpeg("-i " + quote(withEdits) + " -c copy -use_editlist 0 " + quote(plain)));
    {
        // The inner block closes this source before AtomicParsley rewrites the file. Without an
        // edit list or the item the window starts at 0, so the priming still counts as audio.
        auto untrimmed = openSource(plain);
        ASSERT_EQ(untrimmed->editWindows().size(), 1u);
        EXPECT_EQ(untrimmed->editWindows()[0].start, 0);
    }
    // 1024 frames of priming, 57330 (0xDFF2) frames of audio.
    ASSERT_EQ(run("AtomicParsley " + quote(plain) + " --rDNSatom \" 00000000 00000400 00000000 000000000000DFF2\" "
                  "name=iTunSMPB domain=com.apple.iTunes --overWrite >/dev/null 2>&1"),
              0);
    auto src = openSource(plain);
    EXPECT_EQ(tag(*src, "iTunSMPB"), " 00000000 00000400 00000000 000000000000DFF2");
    ASSERT_EQ(src->editWindows().size(), 1u);
    EXPECT_EQ(src->editWindows()[0].start, 1024);
    // 1.3 seconds at 44100 Hz are 57330 frames, the length named in the item.
    EXPECT_EQ(src->length(), 57330u);

    auto reference = openSource(withEdits);
    // Frame 0 is the start of the window in both sources, so the two decodes line up although one
    // window comes from the item and the other from the edit list.
    src->seekTo(0);
    reference->seekTo(0);
    std::vector<uint8_t> a = readAll(*src), b = readAll(*reference);
    // The sizes are compared separately because meanAbsDiff looks no further than the shorter of
    // the two. For empty input it returns 1.0, which fails the limit below.
    EXPECT_EQ(a.size(), b.size());
    EXPECT_LT(meanAbsDiff(asFloats(a), asFloats(b)), 1e-6);
}

} // namespace

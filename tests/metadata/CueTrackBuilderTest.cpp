// Cue tracks cut from images that sox makes, checked sample by sample against sox's own trim.
#include "metadata/CueSheet.h"
#include "tests/support/Shell.h"

#include "core/ITagParser.h"
#include "input/InputFactory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Works in a temporary directory: makeWav puts audio there, load resolves the file names of a
// sheet against it, and soxTrim and readAll bring both sides to interleaved 16-bit samples that
// can be compared directly.
class CueTrackBuilder : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOLS("sox");
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process get the same path one after another.
        m_dir = fs::temp_directory_path() / ("lorv-cue-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        // Later tests in this process write image.wav again, for example with 96000 frames at
        // 32000 Hz instead of 441000 at 44100 Hz, so no input cached under that path may outlive
        // its test.
        InputFactory::instance().clearCache();
        fs::remove_all(m_dir);
    }

    // A 16-bit stereo noise file of the given length.
    std::string makeWav(const std::string& name, int rate, const std::string& samples)
    {
        std::string path = (m_dir / name).string();
        // The s after the number makes sox count samples per channel instead of seconds: 441000s
        // at 44100 Hz is ten seconds. The quotes keep a name with spaces in one piece for the
        // shell.
        std::string cmd = "sox -r " + std::to_string(rate) + " -c 2 -n -b 16 '" + path +
                          "' synth " + samples + "s whitenoise";
        // EXPECT, because ASSERT needs a function that returns void. A failed sox run is recorded
        // and the test goes on.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return path;
    }

    std::vector<InputTrack> load(const std::wstring& sheet, Options options = {}, bool embedded = false,
                                 std::wstring path = L"")
    {
        // An ordinary sheet gets the directory its file names are relative to; the tests of
        // embedded sheets pass the path of the carrier file instead.
        if (path.empty())
            path = m_dir.wstring();
        std::vector<InputTrack> tracks;
        std::wstringbuf text(sheet);
        loadCueSheet(options, &text, embedded, path, tracks);
        return tracks;
    }

    // The 16-bit samples sox cuts from file: count frames from first.
    std::vector<int16_t> soxTrim(const std::string& file, uint64_t first, uint64_t count)
    {
        std::string raw = (m_dir / "trim.raw").string();
        // Both numbers carry the s suffix, without which sox would read them as seconds. The
        // second one is a length, not an end position.
        std::string cmd = "sox '" + file + "' -t raw -e signed -b 16 '" + raw + "' trim " +
                          std::to_string(first) + "s " + std::to_string(count) + "s";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(raw, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Two bytes per sample: a stereo trim of 588 frames gives 2352 bytes and 1176 samples. sox
        // writes raw data in the host's byte order by default, so a plain copy is enough.
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    // Every sample of a track, in the 16-bit scale.
    static std::vector<int16_t> readAll(ISeekableSource& source)
    {
        // Starts from the first frame whatever has been read from the source before.
        source.seekTo(0);
        std::vector<int16_t> out;
        std::vector<int32_t> buffer(4096 * 2);
        // readSamples counts frames and returns 0 at the end. With two channels, n frames hold n *
        // 2 values, so this suits stereo sources. The 16-bit sample sits in the upper half of the
        // 32-bit value: 0x12340000 becomes 0x1234.
        while (size_t n = source.readSamples(buffer.data(), 4096))
            for (size_t i = 0; i < n * 2; ++i)
                out.push_back(int16_t(buffer[i] >> 16));
        return out;
    }

    // Returns a copy, so that callers can use operator[] on it. The cast to a reference throws
    // std::bad_cast if the source has no tag side.
    static TagMap tagsOf(const InputTrack& track)
    {
        return dynamic_cast<ITagParser&>(*track.source).getTags();
    }

    fs::path m_dir;
};

// Track 2 starts at its INDEX 01, CD frame 300; the second from its INDEX 00 belongs to track 1,
// and INDEX 02 cuts nothing. Track 3 starts at 7 * 75 + 33 = 558. The tests that use this sheet
// pair it with an image of 441000 frames.
const wchar_t kImageSheet[] =
    L"PERFORMER \"Band\"\nTITLE \"Album\"\nREM GENRE Rock\nFILE \"image.wav\" WAVE\n"
    L"TRACK 01 AUDIO\nTITLE \"One\"\nINDEX 01 00:00:00\n"
    L"TRACK 02 AUDIO\nTITLE \"Mr. Two\"\nPERFORMER \"Guest\"\nSONGWRITER \"Writer\"\nREM GENRE Pop\n"
    L"INDEX 00 00:03:00\nINDEX 01 00:04:00\nINDEX 02 00:05:00\n"
    L"TRACK 03 AUDIO\nTITLE \"Three\"\nINDEX 01 00:07:33\n";

TEST_F(CueTrackBuilder, TracksMatchSoxTrimsSampleForSample)
{
    std::string image = makeWav("image.wav", 44100, "441000");
    std::vector<InputTrack> tracks = load(kImageSheet);
    // Stops the test here, since the loop below indexes three tracks.
    ASSERT_EQ(tracks.size(), 3u);
    // 588 sample frames per CD frame; each pregap ends the track before.
    const uint64_t bounds[] = {0, 300 * 588, (7 * 75 + 33) * 588, 441000};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The lengths come to 176400, 151704 and 112896 frames, which add up to the whole image:
        // no frame is lost or played twice at a cut.
        EXPECT_EQ(tracks[i].source->length(), bounds[i + 1] - bounds[i]);
        EXPECT_EQ(readAll(*tracks[i].source), soxTrim(image, bounds[i], bounds[i + 1] - bounds[i]));
    }
    // Default names are the two-digit number and the title. The dot in the second title must not
    // be taken for the start of an extension.
    EXPECT_EQ(tracks[0].name, L"01 One");
    EXPECT_EQ(tracks[1].name, L"02 Mr. Two");
}

TEST_F(CueTrackBuilder, TagsComeFromTheSheetAndTheTrack)
{
    makeWav("image.wav", 44100, "441000");
    // The sheet's TITLE becomes the album, and its PERFORMER both the artist and the album artist.
    // A PERFORMER inside a track replaces the artist alone, so track 2 has Guest as artist and
    // still Band as album artist.
    std::vector<InputTrack> tracks = load(kImageSheet);
    ASSERT_EQ(tracks.size(), 3u);
    TagMap first = tagsOf(tracks[0]);
    EXPECT_EQ(first["album"], "Album");
    EXPECT_EQ(first["artist"], "Band");
    EXPECT_EQ(first["ALBUM ARTIST"], "Band");
    EXPECT_EQ(first["title"], "One");
    EXPECT_EQ(first["track number"], "1/3");
    EXPECT_EQ(first["genre"], "Rock");

    TagMap second = tagsOf(tracks[1]);
    EXPECT_EQ(second["artist"], "Guest");
    EXPECT_EQ(second["ALBUM ARTIST"], "Band");
    EXPECT_EQ(second["composer"], "Writer");
    EXPECT_EQ(second["track number"], "2/3");
    // The track's GENRE meets the sheet's "genre"; the key that sorts last wins.
    EXPECT_EQ(second["genre"], "Rock");
    // The sheet's own spellings must not stay next to the mapped keys, or the tag would be there
    // twice.
    EXPECT_EQ(second.count("TITLE"), 0u);
    EXPECT_EQ(second.count("GENRE"), 0u);
}

TEST_F(CueTrackBuilder, SelectsTracksAndCountsTheHiddenOne)
{
    makeWav("image.wav", 44100, "441000");
    const std::wstring sheet = L"FILE image.wav WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n"
                               L"INDEX 01 00:02:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n";
    std::vector<InputTrack> all = load(sheet);
    // Two TRACK commands give three entries: the two seconds between INDEX 00 and INDEX 01 of
    // track 1 come first, as track 0.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].source->length(), 2u * 44100);
    EXPECT_EQ(all[0].name, L" (HTOA)"); // no track number to put in front
    EXPECT_EQ(tagsOf(all[0]).count("track number"), 0u);
    // The total counts the hidden track as well, so the first numbered track is 1 of 3.
    EXPECT_EQ(tagsOf(all[1])["track number"], "1/3");

    Options options;
    // The sheet has no track 7, and asking for it is not an error.
    options.cue_tracks = {2, 7};
    std::vector<InputTrack> some = load(sheet, options);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].source->length(), 441000u - 5 * 44100);
    // Number and total still refer to the whole sheet, not to the selection of one track.
    EXPECT_EQ(tagsOf(some[0])["track number"], "2/3");

    // Zero is a real track number here and picks the hidden track, not the whole sheet.
    options.cue_tracks = {0};
    some = load(sheet, options);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].source->length(), 2u * 44100);

    // The sheet names no artist, so the fallback x is used, and the hidden track leaves the number
    // empty after the dash.
    options.fname_format = L"${artist|x}-${tracknumber}";
    EXPECT_EQ(load(sheet, options)[0].name, L"x-");
}

TEST_F(CueTrackBuilder, RoundsCdFramesAtOtherRates)
{
    makeWav("image.wav", 32000, "96000");
    std::vector<InputTrack> tracks = load(L"FILE image.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                          L"TRACK 02 AUDIO\nINDEX 01 00:00:01\n"
                                          L"TRACK 03 AUDIO\nINDEX 01 00:01:00\n");
    ASSERT_EQ(tracks.size(), 3u);
    // One CD frame is 426.67 frames at 32000 Hz; 75 of them exactly 32000.
    EXPECT_EQ(tracks[0].source->length(), 427u);
    // The cuts are rounded as positions from the start of the file, not as lengths that are then
    // added up. Track 2 therefore gets 31573 frames, and track 3 starts at exactly 32000.
    EXPECT_EQ(tracks[1].source->length(), 32000u - 427);
    EXPECT_EQ(tracks[2].source->length(), 96000u - 32000);
}

TEST_F(CueTrackBuilder, LongTimesAtFullPrecision)
{
    // Mono 8-bit keeps a 91-second image small.
    std::string path = (m_dir / "long.wav").string();
    ASSERT_EQ(std::system(("sox -r 44100 -c 1 -n -b 8 '" + path + "' synth 91 sine 440").c_str()), 0);
    std::vector<InputTrack> tracks = load(L"FILE long.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                          L"TRACK 02 AUDIO\nINDEX 01 01:30:70\n");
    ASSERT_EQ(tracks.size(), 2u);
    // 01:30:70 is CD frame 6820, and 6820 * 588 = 4010160. Seconds rounded to hundredths, 90.93,
    // would land on 4010013 instead. The last track keeps the remaining 2940 frames, five CD
    // frames.
    EXPECT_EQ(tracks[0].source->length(), 4010160u);
    EXPECT_EQ(tracks[1].source->length(), 91u * 44100 - 4010160);
}

TEST_F(CueTrackBuilder, TrackAcrossTwoFiles)
{
    std::string a = makeWav("a.wav", 44100, "44100");
    std::string b = makeWav("sub dir b.wav", 44100, "88200");
    fs::create_directories(m_dir / "sub");
    fs::rename(b, m_dir / "sub" / "b.wav");
    b = (m_dir / "sub" / "b.wav").string();
    // INDEX 02 stands under the second FILE but still belongs to track 2, which so runs from CD
    // frame 30 of a.wav to its end and on to CD frame 15 of b.wav. The path mixes both separators
    // with dot segments and must still reach sub/b.wav.
    std::vector<InputTrack> tracks = load(L"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                          L"TRACK 02 AUDIO\nINDEX 01 00:00:30\n"
                                          L"FILE \"./sub/../sub\\b.wav\" WAVE\nINDEX 02 00:00:00\n"
                                          L"TRACK 03 AUDIO\nINDEX 01 00:00:15\n");
    ASSERT_EQ(tracks.size(), 3u);
    // 26460 frames from the first file and 8820 from the second: the join must neither drop nor
    // insert a sample.
    std::vector<int16_t> expected = soxTrim(a, 30 * 588, 44100 - 30 * 588);
    std::vector<int16_t> tail = soxTrim(b, 0, 15 * 588);
    expected.insert(expected.end(), tail.begin(), tail.end());
    std::vector<int16_t> got = readAll(*tracks[1].source);
    ASSERT_EQ(got.size(), expected.size());
    // Compared as a bool, so a mismatch does not print the sample lists.
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(tracks[2].source->length(), 88200u - 15 * 588);
}

TEST_F(CueTrackBuilder, EmbeddedSheetCutsTheCarrier)
{
    std::string image = makeWav("image.wav", 44100, "441000");
    // Neither FILE name exists on disk. With an embedded sheet the audio comes from the carrier
    // passed as the path, so the names must not be opened.
    std::vector<InputTrack> tracks =
        load(L"FILE \"missing.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
             L"FILE \"other.flac\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
             {}, true, fs::path(image).wstring());
    ASSERT_EQ(tracks.size(), 2u);
    // A new FILE closes nothing: both tracks run from their start to the carrier's end.
    EXPECT_EQ(tracks[0].source->length(), 441000u);
    EXPECT_EQ(tracks[1].source->length(), 441000u);
}

TEST_F(CueTrackBuilder, PerTrackInputTagsReachOnlyTheirTrack)
{
    REQUIRE_TOOLS("flac");
    std::string image = makeWav("image.wav", 44100, "441000");
    std::string carrier = (m_dir / "image.flac").string();
    // CUE_TRACK02_TITLE is meant for track 2 alone. The twelve-digit track number does not fit 32
    // bits; it must neither raise an error nor wrap round to a real track.
    ASSERT_EQ(std::system(("flac -s -f --tag=ARTIST=Band --tag=CUE_TRACK02_TITLE=Special "
                           "--tag=CUE_TRACK123456789012_TITLE=Never -o '" + carrier + "' '" + image + "'")
                              .c_str()),
              0);
    std::vector<InputTrack> tracks =
        load(L"FILE x WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n", {},
             true, fs::path(carrier).wstring());
    ASSERT_EQ(tracks.size(), 2u);
    TagMap first = tagsOf(tracks[0]), second = tagsOf(tracks[1]);
    // The sheet gives no titles, so a TITLE on track 1 could come only from the tag meant for
    // track 2.
    EXPECT_EQ(first.count("TITLE"), 0u);
    EXPECT_EQ(second["TITLE"], "Special");
    EXPECT_EQ(first["artist"], "Band");
    EXPECT_EQ(second["artist"], "Band");
    // Looks at the values, so the stray title is found under whatever key it might be stored.
    for (const TagMap& tags : {first, second})
        for (const auto& [key, value] : tags)
            EXPECT_NE(value, "Never") << key;
}

TEST_F(CueTrackBuilder, PiecesThatDoNotFitAppendNothing)
{
    makeWav("image.wav", 44100, "44100");
    // Same rate and sample size as image.wav, so the channel count is what keeps the two from
    // being joined.
    ASSERT_EQ(std::system(("sox -r 44100 -c 1 -n -b 16 '" + (m_dir / "mono.wav").string() +
                           "' synth 1 sine 440").c_str()), 0);
    struct Case {
        const wchar_t* sheet;
        const char* error;
    } cases[] = {
        {L"FILE image.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n",
         "Start/end offset exceeds length of input file"},
        {L"FILE image.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:50\n"
         L"FILE mono.wav WAVE\nINDEX 02 00:00:10\n",
         "Concatenation of multiple inputs with different sample format is not supported"},
    };
    for (const Case& c : cases) {
        // Holds one entry beforehand, so the size check below shows that a failed load keeps what
        // was there and adds nothing. In the first sheet track 1 lacks a usable end as well: the
        // cut at 88200 lies beyond the 44100 frames of the file.
        std::vector<InputTrack> tracks{{L"earlier", nullptr}};
        std::wstringbuf text(c.sheet);
        try {
            loadCueSheet(Options{}, &text, false, m_dir.wstring(), tracks);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_EQ(tracks.size(), 1u);
    }
    std::vector<InputTrack> tracks;
    std::wstringbuf text(L"FILE nothere.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // A file that cannot be found fails the load too; here the type of the exception is checked
    // and not its text.
    EXPECT_THROW(loadCueSheet(Options{}, &text, false, m_dir.wstring(), tracks), std::runtime_error);
    EXPECT_TRUE(tracks.empty());
}

} // namespace

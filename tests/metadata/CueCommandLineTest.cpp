// The program splitting cuesheets and naming outputs from tags, checked with sox and ffprobe.
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// Paths are relative to dir and folders are left out, so an empty folder gives an empty set. The
// set's sorting makes comparisons independent of directory order. The folder must exist, or the
// iterator throws.
std::set<std::string> filesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

// Each test gets its own scratch folder with a ten-second image (441000 samples at 44100 Hz), its
// cuesheet and an empty "out" folder.
class CueCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOLS("sox");
        // Noise makes every stretch of the image different, so a cut that is off by even one
        // sample shows up in a comparison.
        ASSERT_EQ(runShell(m_dir, "sox -r 44100 -c 2 -n -b 16 image.wav synth 441000s whitenoise").code, 0);
        fs::create_directories(m_dir.path() / "out");
        // Cue times are minutes:seconds:frames with 75 frames a second, or 588 samples each. Track
        // 2 starts at 4 s, sample 176400, and track 3 at 7 s 33 frames: 558 * 588 = 328104. The
        // titles are chosen to be awkward as file names.
        std::ofstream(m_dir.file("image.cue"))
            << "PERFORMER \"Band\"\nFILE \"image.wav\" WAVE\n"
               "TRACK 01 AUDIO\nTITLE \"..\"\nINDEX 01 00:00:00\n"
               "TRACK 02 AUDIO\nTITLE \"../../up\"\nINDEX 00 00:03:00\nINDEX 01 00:04:00\n"
               "TRACK 03 AUDIO\nTITLE \"Mr. Three\"\nINDEX 01 00:07:33\n";
    }

    // The raw samples sox reads from a file, optionally trimmed.
    std::string samples(const std::string& file, const std::string& trim = "")
    {
        // Raw output carries no header, so two files compare equal when their samples do. The
        // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        Result r = runShell(m_dir, "sox " + quote(file) + " -t raw - " + trim);
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    }

    ScratchDir m_dir;
};

TEST_F(CueCommandLine, SplitsAnImageIntoNamedTracks)
{
    Result r = runLorv(m_dir, "-D -d out image.cue");
    ASSERT_EQ(r.code, 0) << r.err;
    // Names from titles stay inside the output folder, and a dot in a title is no extension.
    EXPECT_EQ(filesIn(m_dir.path() / "out"),
              (std::set<std::string>{"01 ...wav", "02 .._.._up.wav", "03 Mr. Three.wav"}));
    EXPECT_EQ(filesIn(m_dir.path()).count("up.wav"), 0u);
    // The "=" makes the second position absolute, counted from the start of the image. Track 2
    // therefore begins at its INDEX 01, and the second before it, from INDEX 00, is not part of
    // the file.
    EXPECT_EQ(samples("out/02 .._.._up.wav"), samples("image.wav", "trim 176400s =328104s"));
    EXPECT_EQ(samples("out/03 Mr. Three.wav"), samples("image.wav", "trim 328104s"));
}

TEST_F(CueCommandLine, TemplatesNeverLeaveTheOutputFolder)
{
    // Two levels deep, so that the two ".." in the template would lead back to the scratch folder
    // if they were followed.
    fs::create_directories(m_dir.path() / "a" / "b");
    Result r = runLorv(m_dir, "-D -d a/b --fname-format '${artist}/../../${tracknumber}${title}' image.cue");
    ASSERT_EQ(r.code, 0) << r.err;
    std::set<std::string> wavs;
    // Searches the whole scratch folder rather than a/b, so a file written elsewhere is found too;
    // the source image is left out.
    for (const std::string& name : filesIn(m_dir.path()))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0 && name != "image.wav")
            wavs.insert(name);
    // Without this count, the loop below would also pass if no file had been written.
    EXPECT_EQ(wavs.size(), 3u);
    for (const std::string& name : wavs)
        EXPECT_EQ(name.rfind("a/b/", 0), 0u) << name;
}

TEST_F(CueCommandLine, TemplateFoldersAreCreatedBelowTheOutputFolder)
{
    // A slash in the template makes a folder, but one inside a tag value becomes "_": AC/DC gives
    // AC_DC. In the second case the sheet has no genre, so that level vanishes, and ".." is
    // dropped rather than followed, which keeps "Band".
    struct Case {
        const char* arguments;
        std::set<std::string> files;
    } cases[] = {
        {"-d out --fname-format '${artist}/${tracknumber} ${title}' image.cue",
         {"Band/01 ...wav", "Band/02 .._.._up.wav", "Band/03 Mr. Three.wav"}},
        // Absolute, empty, "." and ".." levels lead nowhere else.
        {"-d out --fname-format '/${genre}//./${artist}/../${tracknumber}' image.cue",
         {"Band/01.wav", "Band/02.wav", "Band/03.wav"}},
        {"-d out/deeper --fname-from-tag --fname-format '${artist}/${title}' tagged.flac", {"deeper/AC_DC/Back.wav"}},
    };
    ASSERT_EQ(runShell(m_dir, "flac -s --totally-silent -T ARTIST=AC/DC -T TITLE=Back image.wav -o tagged.flac").code, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Each case starts without the folder, so the program has to create it along with any
        // levels below. The inputs lie outside it and survive.
        fs::remove_all(m_dir.path() / "out");
        Result r = runLorv(m_dir, std::string("-D ") + c.arguments);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(filesIn(m_dir.path() / "out"), c.files);
    }
    // Names from input files keep only their last part.
    fs::remove_all(m_dir.path() / "out");
    Result r = runLorv(m_dir, "-D -d out " + quote(m_dir.file("tagged.flac")));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(filesIn(m_dir.path() / "out"), (std::set<std::string>{"tagged.wav"}));
}

TEST_F(CueCommandLine, SelectedTrackToAdts)
{
    // The fixture asks only for sox; this test also needs ffprobe.
    REQUIRE_TOOLS("ffprobe");
    Result r = runLorv(m_dir, "--adts --cue-tracks 2 -d out image.cue");
    ASSERT_EQ(r.code, 0) << r.err;
    // Only the chosen track is written, and it keeps its number 02 from the sheet.
    ASSERT_EQ(filesIn(m_dir.path() / "out"), (std::set<std::string>{"02 .._.._up.aac"}));
    Result probe = runShell(m_dir, "ffprobe -v error -show_entries format=duration -of csv=p=0 "
                                   "'out/02 .._.._up.aac'");
    // The expected length below is track 3's start less track 2's: 328104 - 176400 = 151704
    // samples.
    ASSERT_EQ(probe.code, 0);
    // 3.44 s of audio; ADTS durations are estimates within a frame or two.
    EXPECT_NEAR(std::stod(probe.out), 151704.0 / 44100, 0.1);
}

TEST_F(CueCommandLine, ErrorsInACueFileEndTheBatch)
{
    // The sheet has no FILE line, so the INDEX on its second line has no audio to refer to.
    std::ofstream(m_dir.file("bad.cue")) << "TRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    Result r = runLorv(m_dir, "-D -d out image.wav bad.cue");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("ERROR: cuesheet: INDEX command before FILE at line 2"), std::string::npos) << r.err;
    // image.wav is valid and comes first, yet nothing is written for it: the bad sheet stops the
    // run before any output appears.
    EXPECT_TRUE(filesIn(m_dir.path() / "out").empty());
}

TEST_F(CueCommandLine, EmbeddedSheets)
{
    REQUIRE_TOOLS("ffmpeg", "AtomicParsley");
    // The sheet names a file that does not exist, so the audio has to come from the file carrying
    // the sheet. Track 2 has no title and takes the carrier's, "Whole.Disc".
    const std::string sheet = "FILE \"gone.flac\" WAVE\nTRACK 01 AUDIO\nTITLE \"First\"\nINDEX 01 00:00:00\n"
                              "TRACK 02 AUDIO\nINDEX 01 00:02:00\n";
    // The copy is made before either sheet is embedded, so both files share the same audio and
    // tags and differ only in the sheet.
    ASSERT_EQ(runShell(m_dir, "ffmpeg -v error -i image.wav -c:a alac -metadata title=Whole.Disc "
                              "-metadata track=3 good.m4a && cp good.m4a broken.m4a && "
                              "AtomicParsley good.m4a --overWrite --rDNSatom " + quote(sheet) +
                              " name=CUESHEET domain=com.apple.iTunes && "
                              "AtomicParsley broken.m4a --overWrite --rDNSatom 'TRACK 01 AUDIO' "
                              "name=CUESHEET domain=com.apple.iTunes")
                  .code,
              0);
    Result r = runLorv(m_dir, "-D -d out good.m4a broken.m4a");
    ASSERT_EQ(r.code, 0) << r.err;
    // The broken sheet leaves its input one track; the good one cuts its own carrier.
    EXPECT_EQ(filesIn(m_dir.path() / "out"),
              (std::set<std::string>{"01 First.wav", "02 Whole.Disc.wav", "broken.wav"}));
    // Track 2 starts at 2 s, sample 88200, and runs to the end. ALAC is lossless, so the samples
    // can be compared exactly with the image.
    EXPECT_EQ(samples("out/02 Whole.Disc.wav"), samples("image.wav", "trim 88200s"));

    // A separate folder keeps the files of the first run out of this comparison. The name now
    // comes from the input's own track and title tags.
    fs::create_directories(m_dir.path() / "out2");
    r = runLorv(m_dir, "-D -d out2 --fname-from-tag broken.m4a");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(filesIn(m_dir.path() / "out2"), (std::set<std::string>{"03 Whole.Disc.wav"}));
}

} // namespace

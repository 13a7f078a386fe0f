// TAK files through the whole program with the build's TAK decoder library: WAV decodes, ALAC
// encodes, trimmed starts and cuesheet tracks of a TAK image, each against ffmpeg's decode.
#include "tests/support/Shell.h"
#include "tests/support/TakFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

using namespace testsupport;
using namespace takfixtures;

namespace {

class TakInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAK_FIXTURES_OR_SKIP();
        REQUIRE_TOOLS("ffprobe");
    }
    // A fixture copied into the scratch folder, and ffmpeg's decode of it.
    std::vector<int16_t> fixture(const char* name)
    {
        const std::vector<int16_t> reference = ffmpegDecode16(copyFixture(name, m_dir.path().string()));
        EXPECT_FALSE(reference.empty());
        return reference;
    }
    std::vector<int16_t> decoded(const std::string& name) { return ffmpegDecode16(m_dir.file(name)); }
    Result run(const std::string& arguments)
    {
        Result r = runLorv(m_dir, arguments);
        EXPECT_EQ(r.code, 0) << r.err;
        return r;
    }
    ScratchDir m_dir;
};

std::vector<int16_t> from(const std::vector<int16_t>& samples, size_t frame, size_t end = SIZE_MAX)
{
    return {samples.begin() + long(std::min(samples.size(), 2 * frame)),
            samples.begin() + long(std::min(samples.size(), end == SIZE_MAX ? SIZE_MAX : 2 * end))};
}

} // namespace

TEST_F(TakInput, DecodesToTheSamplesFfmpegDecodes)
{
    for (const char* name : {kTagged, kLong}) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> reference = fixture(name);
        run(std::string("-s -D ") + name + " -o out.wav");
        // The stream's own depth: 16-bit, not a wider container that ffmpeg would narrow again.
        const Result probe = runShell(m_dir, "ffprobe -v error -show_entries stream=codec_name,channels,sample_rate "
                                             "-of csv=p=0 out.wav");
        EXPECT_EQ(probe.out, "pcm_s16le,44100,2\n");
        EXPECT_EQ(decoded("out.wav"), reference);
    }
}

TEST_F(TakInput, AlacKeepsTheApeTagAndTheSamples)
{
    const std::vector<int16_t> reference = fixture(kTagged);
    run(std::string("-s -A ") + kTagged + " -o out.m4a");
    const Result probe = runShell(m_dir, "ffprobe -v error -show_entries stream=codec_name:format_tags=artist "
                                         "-of default=nw=1 out.m4a");
    EXPECT_NE(probe.out.find("codec_name=alac"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("TAG:artist=The Artist"), std::string::npos) << probe.out;
    EXPECT_EQ(decoded("out.m4a"), reference);
}

TEST_F(TakInput, StartTrimsToTheExactSample)
{
    const std::vector<int16_t> reference = fixture(kLong);
    // Inside the second frame, deep inside the file, inside the short last frame, and as a time.
    const std::pair<const char*, size_t> starts[] = {{"5513s", 5513}, {"100000s", 100000}, {"159900s", 159900},
                                                     {"1.5", 66150}};
    for (const auto& [spec, frame] : starts) {
        SCOPED_TRACE(spec);
        run(std::string("-s -D --start ") + spec + " " + kLong + " -o out.wav");
        EXPECT_EQ(decoded("out.wav"), from(reference, frame));
    }
}

TEST_F(TakInput, CuesheetTracksOfAnImageSplitAtTheirIndexes)
{
    const std::vector<int16_t> reference = fixture(kLong);
    // Track 2 starts at 1 second and 37 cuesheet frames: 44100 + 37 x 588 samples.
    {
        std::ofstream cue(m_dir.file("image.cue"));
        cue << "FILE \"" << kLong << "\" WAVE\n"
            << "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
            << "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:37\n";
    }
    run("-s -D image.cue");
    EXPECT_EQ(decoded("01 One.wav"), from(reference, 0, 65856));
    EXPECT_EQ(decoded("02 Two.wav"), from(reference, 65856));
}

TEST_F(TakInput, ADamagedFrameEndsTheRunWithTheSourcesError)
{
    fixture(kLong);
    // Frame 5 starts at byte 8528; bytes in its middle are spoilt.
    {
        std::fstream f(m_dir.file(kLong), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(8528 + 800);
        f.write("\x13\x57\x9b\xdf\x24\x68", 6);
    }
    const Result r = runLorv(m_dir, std::string("-D ") + kLong + " -o out.wav");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("ERROR: TAK: damaged frame found"), std::string::npos) << r.err;
}

TEST(TakLibraryListing, CheckNamesTheBuildsLibraryAsCompatible)
{
    ScratchDir dir;
    const Result r = runLorv(dir, "--check");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE((r.out + r.err).find("tak_deco_lib 2.3.2 compatible\n"), std::string::npos) << r.out << r.err;
}

// Without the TAK library a TAK file is refused with where the library was looked for; other
// inputs are refused as before.
TEST(TakLibraryMissing, RefusalSaysWhereTheLibraryWasLookedFor)
{
    ScratchDir dir;
    fs::copy_file(LORV_BUILD_DIR "/lorv", dir.path() / "lorv");
    fs::create_directories(dir.path() / "QTfiles");
    fs::copy_file(LORV_BUILD_DIR "/QTfiles/libCoreAudioToolbox.so", dir.path() / "QTfiles" / "libCoreAudioToolbox.so");
    std::ofstream(dir.path() / "song.tak") << "tBaK and no library to read it";
    std::ofstream(dir.path() / "song.xyz") << "tBaK and no library to read it";

    const std::string folder = fs::canonical(dir.path()).string();
    Result r = runShell(dir, "./lorv -D song.tak");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("ERROR: song.tak: Not available input file format; the TAK library (libtak_deco_lib.so) "
                         "was looked for in " + folder + "/QTfiles, " + folder + ", then on the system loader's path\n"),
              std::string::npos)
        << r.err;
    r = runShell(dir, "./lorv -D song.xyz");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("ERROR: song.xyz: Not available input file format\n"), std::string::npos) << r.err;
}

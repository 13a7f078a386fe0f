// Scripts evaluated by the real script host, read through the program as a user would: sample
// formats, channel counts, the exact length, seeking with --start and the host's own errors.
// The host is built from its vendored source by scripts/test; without it these tests skip.

#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class AvisynthRealHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = REAL_AVISYNTH_DIR;
        if (dir.empty() || !fs::exists(fs::path(dir) / "libavisynth.so"))
            GTEST_SKIP() << "no real script host built (scripts/test builds one from the vendored source)";
        REQUIRE_TOOLS("ffmpeg", "ffprobe");
    }

    // The program, with the real host on the system loader's path. The host keeps a few bytes
    // of its filters until the process ends: that is not the program's leak.
    Result lorv(const std::string& arguments)
    {
        std::ofstream(m_dir.file(".host-leaks")) << "leak:libavisynth.so\n";
        return runShell(m_dir, "LSAN_OPTIONS=suppressions=.host-leaks LD_LIBRARY_PATH=" + quote(REAL_AVISYNTH_DIR) +
                                   " " + testsupport::lorv() + " " + arguments);
    }

    void writeScript(const std::string& name, const std::string& text)
    {
        std::ofstream(m_dir.file(name)) << text << "\n";
    }

    // The samples of a decoded file as 32-bit floats, read by ffmpeg.
    std::vector<float> floats(const std::string& file)
    {
        Result r = runShell(m_dir, "ffmpeg -v error -i " + quote(file) + " -f f32le -");
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<float> samples(r.out.size() / 4);
        std::memcpy(samples.data(), r.out.data(), samples.size() * 4);
        return samples;
    }

    std::string probe(const std::string& file)
    {
        return runShell(m_dir, "ffprobe -v error -show_entries stream=sample_fmt,bits_per_raw_sample,channels,"
                               "sample_rate,duration_ts -of csv=p=0 " + quote(file)).out;
    }

    ScratchDir m_dir;
};

const char* const kTone = "Tone(length=2.5, frequency=440, samplerate=48000, channels=%d, type=\"Sine\", level=0.5)";

std::string tone(int channels, const std::string& conversion)
{
    char text[160];
    std::snprintf(text, sizeof text, kTone, channels);
    return std::string(text) + conversion;
}

TEST_F(AvisynthRealHost, EverySampleFormatAndChannelCountDecodesToTheHostsSamples)
{
    struct Case {
        const char* conversion;
        int channels;
        const char* format;  // sample_fmt,sample_rate,channels,duration_ts,bits as ffprobe shows them
        double tolerance;    // against the host's float samples
    } cases[] = {
        {".ConvertAudioTo8bit()", 2, "u8,48000,2,120000,N/A", 1.0 / 128},
        {".ConvertAudioTo16bit()", 1, "s16,48000,1,120000,N/A", 1.0 / 32768},
        {".ConvertAudioTo24bit()", 3, "s32,48000,3,120000,24", 1.0 / 8388608},
        {".ConvertAudioTo32bit()", 6, "s32,48000,6,120000,32", 1e-6},
        {".ConvertAudioToFloat()", 8, "flt,48000,8,120000,N/A", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conversion);
        writeScript("float.avs", tone(c.channels, ".ConvertAudioToFloat()"));
        writeScript("clip.avs", tone(c.channels, c.conversion));
        Result r = lorv("-D float.avs -o float.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        r = lorv("-D clip.avs -o clip.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(probe("clip.wav"), std::string(c.format) + "\n");
        std::vector<float> reference = floats("float.wav"), decoded = floats("clip.wav");
        ASSERT_EQ(decoded.size(), size_t(120000 * c.channels));
        ASSERT_EQ(reference.size(), decoded.size());
        double worst = 0, peak = 0;
        for (size_t i = 0; i < decoded.size(); ++i) {
            worst = std::max(worst, double(std::fabs(decoded[i] - reference[i])));
            peak = std::max(peak, double(std::fabs(reference[i])));
        }
        EXPECT_LE(worst, c.tolerance * 1.01);
        EXPECT_NEAR(peak, 0.5, 0.01);  // the tone's level: no silence passes for a match
    }
}

TEST_F(AvisynthRealHost, StartSeeksToTheExactSample)
{
    writeScript("clip.avs", tone(2, ".ConvertAudioTo16bit()"));
    ASSERT_EQ(lorv("-D clip.avs -o whole.wav").code, 0);
    Result r = lorv("-D --start 12345s clip.avs -o cut.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<float> whole = floats("whole.wav"), cut = floats("cut.wav");
    ASSERT_EQ(cut.size(), whole.size() - 12345 * 2);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin() + 12345 * 2));
}

TEST_F(AvisynthRealHost, TheHostsErrorsReachTheUser)
{
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"Tone(length=1)\nNoSuchFilter()", "ERROR: Script error: There is no function named 'NoSuchFilter'."},
        {"BlankClip(length=10, width=64, height=48).KillAudio()", "ERROR: No audio in the clip\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        writeScript("clip.avs", c.script);
        Result r = lorv("-D clip.avs -o out.wav");
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(m_dir.path() / "out.wav"));
    }
}

} // namespace

/*
 * Plays generated bytes through the audio output without sound hardware and compares what arrives
 * in a file with what was written. The suite first writes an ALSA configuration whose devices end
 * in a null device, two of them copying the stream to files on the way. Each playing test then
 * goes through open, write, drain and close, and reads the file only after the close. The last
 * test covers calls made in the wrong state and formats or devices that can't be opened.
 */
#include "platform/audioout/AudioOutput.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::AudioOutput;
using platform::AudioOutputError;
using platform::AudioOutputFormat;
using platform::AudioSampleType;

// The sound system reads a configuration of ours: the default device writes what it plays
// to a raw file, "lorvwav" to a WAV file, and "lorvnull" discards it.
class AudioOutputTest : public ::testing::Test {
protected:
    // Runs once before the first test, because the configuration path must be in the environment
    // before ALSA loads its configuration. The process id in the directory name keeps simultaneous
    // runs apart.
    static void SetUpTestSuite()
    {
        s_dir = fs::temp_directory_path() / ("lorv-audioout-" + std::to_string(::getpid()));
        fs::create_directories(s_dir);
        fs::path config = s_dir / "asound.conf";
        std::ofstream(config)
            << "pcm.!default {\n  type file\n  slave { pcm { type null } }\n  file \"" << (s_dir / "played.raw").string()
            << "\"\n  format \"raw\"\n}\n"
            << "pcm.lorvwav {\n  type file\n  slave { pcm { type null } }\n  file \"" << (s_dir / "played.wav").string()
            << "\"\n  format \"wav\"\n}\n"
            << "pcm.lorvnull { type null }\n";
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    // A file that can't be opened yields an empty vector, so a missing recording shows up as a
    // failed comparison.
    static std::vector<uint8_t> played(const char* name)
    {
        std::ifstream in(s_dir / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static fs::path s_dir;
};

fs::path AudioOutputTest::s_dir;

// A fixed seed gives the same bytes on every run, and their irregular order exposes dropped,
// repeated or swapped blocks. Bits 16 to 23 of the state are used because the low bits of such a
// generator repeat after short periods.
std::vector<uint8_t> pattern(size_t bytes)
{
    std::vector<uint8_t> data(bytes);
    uint32_t state = 12345;
    for (auto& b : data) {
        state = state * 1103515245u + 12345u;
        b = uint8_t(state >> 16);
    }
    return data;
}

TEST_F(AudioOutputTest, PlaysExactlyTheBytesWritten)
{
    // A nonzero mask has as many bits set as there are channels; a mask of 0 must be accepted too.
    struct Case {
        AudioSampleType type;
        uint32_t channels, rate, mask;
        size_t frames;
    } cases[] = {
        {AudioSampleType::UInt8, 1, 8000, 0x4, 1001},
        {AudioSampleType::Int16, 2, 44100, 0x3, 44100},
        {AudioSampleType::Int24, 6, 48000, 0x3F, 7777},
        {AudioSampleType::Int32, 3, 96000, 0, 5000},
        {AudioSampleType::Float32, 2, 22050, 0x3, 12345},
        {AudioSampleType::Float64, 1, 44100, 0, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.type)) + " / " + std::to_string(c.channels));
        AudioOutputFormat format{c.type, c.channels, c.rate, c.mask};
        const size_t frameBytes = platform::bytesPerSample(c.type) * c.channels;
        std::vector<uint8_t> data = pattern(c.frames * frameBytes);
        {
            // Every case plays to the same file, and the comparison below covers all of it, so
            // each open has to start the file anew.
            AudioOutput out;
            out.open(format);
            ASSERT_TRUE(out.isOpen());
            // Uneven blocks, as a decoder hands them over.
            const size_t first = (c.frames / 3) * frameBytes;
            out.write(data.data(), first);
            out.write(data.data() + first, data.size() - first);
            out.drain();
            out.close();
        }
        EXPECT_TRUE(played("played.raw") == data) << played("played.raw").size() << " bytes played, " << data.size() << " written";
    }
}

TEST_F(AudioOutputTest, DeviceIsOpenedWithTheFormatGiven)
{
    REQUIRE_TOOLS("ffprobe");
    AudioOutput out;
    out.open({AudioSampleType::Int32, 4, 48000, 0x33}, "lorvwav");
    // One frame is 4 channels of 4 bytes, so this is 4800 frames of 16 bytes, or 76800 bytes.
    std::vector<uint8_t> data = pattern(4800 * 16);
    out.write(data.data(), data.size());
    out.drain();
    // Writing again after a drain goes on normally.
    out.write(data.data(), data.size());
    out.close();
    std::string command = "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
                          (s_dir / "played.wav").string() + "'";
    std::string result;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, pipe))
            result += line;
        ::pclose(pipe);
    }
    EXPECT_EQ(result, "pcm_s32le,48000,4\n");
    std::vector<uint8_t> wav = played("played.wav");
    // Both writes must be present, 153600 bytes, with the WAV header on top. Comparing the tail
    // avoids relying on the header's length and checks the block written after the drain.
    ASSERT_GE(wav.size(), data.size() * 2);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), wav.end() - long(data.size())));
}

TEST_F(AudioOutputTest, MisuseAndMissingDevicesThrowWithClearTexts)
{
    AudioOutput out;
    // Returns the error's text, or "no error" if the action succeeds. Exceptions of other types
    // are not caught here and fail the test.
    auto message = [&](auto action) {
        try {
            action();
        } catch (const AudioOutputError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    uint8_t frame[8] = {};
    EXPECT_EQ(message([&] { out.write(frame, 4); }), "sound device: not open");
    // Only the beginning of the message is compared, as the reason after the colon may vary
    // between systems.
    EXPECT_NE(message([&] { out.open({AudioSampleType::Int16, 2, 44100, 0}, "lorv_no_such_device"); })
                  .find("cannot open the sound device \"lorv_no_such_device\": "),
              std::string::npos);
    // A failed open leaves the object closed and usable: the same one opens "lorvnull" further
    // down.
    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(message([&] { out.open({AudioSampleType::Int16, 0, 44100, 0}); }),
              "sound device: unsupported format (0 channels at 44100 Hz)");
    out.open({AudioSampleType::Int16, 2, 44100, 0}, "lorvnull");
    // A stereo 16-bit frame takes 4 bytes, so 3 bytes are refused while the 8 below are two whole
    // frames.
    EXPECT_EQ(message([&] { out.write(frame, 3); }), "sound device: a write must hold whole frames");
    EXPECT_NO_THROW(out.write(frame, 8));
    out.drain();
    out.close();
    EXPECT_FALSE(out.isOpen());
    // Unlike write(), drain() on a closed output does not throw.
    EXPECT_NO_THROW(out.drain());
}

} // namespace

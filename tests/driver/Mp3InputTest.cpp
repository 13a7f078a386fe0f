// MP3 files as they come from the wild: cut off, wrapped in tags, with junk in front. The decode
// must give what an independent decoder (mpg123) gets from the same audio.
#include "tests/driver/GeneratedAudio.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

void writeFile(const ScratchDir& dir, const std::string& name, const std::string& bytes)
{
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
}

std::string le32(uint32_t v)
{
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}

// An APEv2 tag with a header and a footer around two text items.
std::string apeTag()
{
    std::string items;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"Title", "Cut"}, {"Artist", "Someone"}})
        items += le32(uint32_t(value.size())) + le32(0) + key + '\0' + value;
    const uint32_t size = uint32_t(items.size() + 32);
    auto frame = [&](uint32_t flags) {
        return "APETAGEX" + le32(2000) + le32(size) + le32(2) + le32(flags) + std::string(8, '\0');
    };
    return frame(0xA0000000u) + items + frame(0x80000000u);
}

std::string lyrics3v2Tag()
{
    const std::string block = "LYRICSBEGIN" "IND0000210" "LYR00011[00:00]hello";
    char size[7];
    std::snprintf(size, sizeof size, "%06zu", block.size());
    return block + size + "LYRICS200";
}

std::string id3v1Tag()
{
    std::string tag = "TAG" + std::string("Cut") + std::string(27, '\0');
    tag.resize(127, '\0');
    return tag + '\xFF';
}

// A VBR MP3 with a Xing header and an encoder delay/padding extension, as the encoder library
// writes it (about 5 s, so the Xing header counts far more frames than the cut files hold).
std::string encodedMp3(const ScratchDir& dir)
{
    Result r = runShell(dir, "sox -n -r 44100 -c 2 -C -2.0 whole.mp3 synth 5 pluck 220 sine 880 vol 0.4");
    EXPECT_EQ(r.code, 0) << r.err;
    return readText(dir.path() / "whole.mp3");
}

std::vector<float> floats(const std::string& bytes)
{
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

std::vector<float> mpg123Decode(const ScratchDir& dir, const std::string& name)
{
    Result r = runShell(dir, "mpg123 -q -e f32 -s " + name + " > " + name + ".ref");
    EXPECT_EQ(r.code, 0) << r.err;
    return floats(readText(dir.path() / (name + ".ref")));
}

std::vector<float> lorvDecode(const ScratchDir& dir, const std::string& name, Result* run = nullptr)
{
    Result r = runLorv(dir, "-D " + name + " -o " + name + ".wav");
    EXPECT_EQ(r.code, 0) << r.err;
    if (run)
        *run = r;
    Result c = runShell(dir, "ffmpeg -v error -y -i " + name + ".wav -f f32le " + name + ".f32");
    EXPECT_EQ(c.code, 0) << c.err;
    return floats(readText(dir.path() / (name + ".f32")));
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float d = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

} // namespace

TEST(Mp3Input, CutOffTaggedAndPrefixedStreamsDecodeAsMpg123DecodesTheirAudio)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "mpg123");
    ScratchDir dir;
    const std::string whole = encodedMp3(dir);
    ASSERT_GT(whole.size(), 40000u);
    // Cut in the middle of a frame, as a download that broke off.
    const std::string cut = whole.substr(0, 30001);
    writeFile(dir, "cut.mp3", cut);
    const std::vector<float> reference = mpg123Decode(dir, "cut.mp3");
    ASSERT_GT(reference.size(), 2u * 44100);

    const std::string id3v2 = std::string("ID3\x03\x00\x00\x00\x00\x00\x0A", 10) + std::string(10, '\0');
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"bare", cut},
        {"ape-lyrics", cut + apeTag() + lyrics3v2Tag()},
        {"lyrics-ape-id3v1", cut + lyrics3v2Tag() + apeTag() + id3v1Tag()},
        {"ape-in-front", apeTag() + cut + id3v1Tag()},
        // Padding outside the ID3v2 tag's stated size, and plain junk: players skip both.
        {"junk-after-id3v2", id3v2 + std::string(300, '\0') + cut + apeTag()},
        {"junk-in-front", std::string(517, '\x11') + cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".mp3";
        writeFile(dir, name, c.bytes);
        const std::vector<float> decoded = lorvDecode(dir, name);
        // The encoder's delay comes off the front; its padding belongs to the lost end and stays.
        EXPECT_EQ(decoded.size(), reference.size());
        EXPECT_LT(maxDifference(decoded, reference), 1e-6f);
    }

    // Garbage in the middle of the stream is passed over; the frames after it still play.
    writeFile(dir, "damaged.mp3", whole.substr(0, 20000) + std::string(700, '\x55') + whole.substr(20000));
    const std::vector<float> damaged = lorvDecode(dir, "damaged.mp3");
    const std::vector<float> damagedReference = mpg123Decode(dir, "damaged.mp3");
    EXPECT_NEAR(double(damaged.size()), double(damagedReference.size()), 2 * 2 * 1152.0);
}

TEST(Mp3Input, DecoderLibraryWarningsStayOffTheConsoleAndTheCutIsLogged)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "mpg123");
    ScratchDir dir;
    const std::string whole = encodedMp3(dir);
    writeFile(dir, "cut.mp3", whole.substr(0, 30001) + apeTag());
    // Too short for any reader: a frame and a half behind the Xing frame. Probing it runs the
    // decoder library over the Xing header too.
    writeFile(dir, "stub.mp3", whole.substr(0, 1000) + apeTag());

    Result r;
    lorvDecode(dir, "cut.mp3", &r);
    EXPECT_EQ(r.err.find("Xing stream size"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("WARNING: cut.mp3: the MP3 stream holds "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("frames its Xing header announces"), std::string::npos) << r.err;

    Result silent = runLorv(dir, "--silent -D cut.mp3 -o silent.wav");
    EXPECT_EQ(silent.code, 0);
    EXPECT_EQ(silent.err, "");

    for (const char* options : {"-D", "--silent -D"}) {
        SCOPED_TRACE(options);
        Result stub = runLorv(dir, std::string(options) + " stub.mp3 -o stub.wav");
        EXPECT_EQ(stub.code, 2);
        EXPECT_EQ(stub.err.find("Warning"), std::string::npos) << stub.err;
    }
}

TEST(Mp3Input, CutOffStreamsOfTheEncoderToolLoseTheirStartDelayOnly)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "mpg123", "lame");
    ScratchDir dir;
    Result made = runShell(dir, "sox -n -r 44100 -c 2 -b 16 tone.wav synth 5 sine 300:2000 vol 0.5 && "
                                "sox -n -r 22050 -c 1 -b 16 mono.wav synth 5 sine 300:2000 vol 0.5");
    ASSERT_EQ(made.code, 0) << made.err;
    // Constant and variable bit rates, MPEG-1 and MPEG-2 frames: the Info/Xing header states
    // the delay in each.
    for (const char* options : {"tone.wav", "-V 2 tone.wav", "-b 64 mono.wav"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(runShell(dir, std::string("lame --silent ") + options + " whole.mp3").code, 0);
        const std::string whole = readText(dir.path() / "whole.mp3");
        writeFile(dir, "cut.mp3", whole.substr(0, whole.size() / 3 + 1));
        const std::vector<float> reference = mpg123Decode(dir, "cut.mp3");
        const std::vector<float> decoded = lorvDecode(dir, "cut.mp3");
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(decoded.size(), reference.size());
        EXPECT_LT(maxDifference(decoded, reference), 1e-6f);
    }
}

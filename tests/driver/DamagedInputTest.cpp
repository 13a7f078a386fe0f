// Inputs cut off or damaged on the way: what is there is decoded and the exit status stays 0, but
// each such input gets one warning that names it and says what is wrong and where.
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRate = 44100;
constexpr uint64_t kFrames = 10 * kRate;  // the whole tone

// A 10 s stereo 16-bit tone, whole, the same on every run (no dither).
void makeTone(const ScratchDir& dir)
{
    Result r = runShell(dir, "sox -D -n -r 44100 -c 2 -b 16 tone.wav synth 10 sine 300:2000 vol 0.5");
    ASSERT_EQ(r.code, 0) << r.err;
}

void cutFile(const ScratchDir& dir, const std::string& from, const std::string& to, uint64_t bytes)
{
    Result r = runShell(dir, "head -c " + std::to_string(bytes) + " " + from + " > " + to);
    ASSERT_EQ(r.code, 0) << r.err;
}

uint64_t fileSize(const ScratchDir& dir, const std::string& name)
{
    return uint64_t(fs::file_size(dir.path() / name));
}

// Sample frames of a decoded file as ffprobe counts them.
uint64_t probedFrames(const ScratchDir& dir, const std::string& name)
{
    Result r = runShell(dir, "ffprobe -v error -count_packets -show_entries stream=duration_ts -of csv=p=0 " + name);
    return r.code == 0 ? std::stoull(r.out) : 0;
}

// The audio of a WAV file as ffmpeg reads it, as 16-bit stereo frames without a header, whatever
// the file's own sample format.
std::string stereo16(const ScratchDir& dir, const std::string& name)
{
    Result r = runShell(dir, "ffmpeg -v error -y -i " + name + " -f s16le -ac 2 " + name + ".raw");
    EXPECT_EQ(r.code, 0) << r.err;
    return readText(dir.path() / (name + ".raw"));
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Decodes name to a WAV; the run must succeed and warn exactly once.
Result decodeWithWarning(const ScratchDir& dir, const std::string& name)
{
    Result r = runLorv(dir, "-D " + name + " -o " + name + ".wav");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.err, "WARNING: "), 1u) << r.err;
    EXPECT_NE(r.err.find("WARNING: " + name + ": "), std::string::npos) << r.err;
    return r;
}

} // namespace

TEST(DamagedInput, CutOffFilesWarnWithTheLengthsAndDecodeWhatIsThere)
{
    REQUIRE_TOOLS("sox", "flac", "ffmpeg", "ffprobe", "wavpack");
    ScratchDir dir;
    makeTone(dir);
    struct Case {
        const char* whole;
        const char* make;
        const char* expect;  // the warning's text after the file's name, up to the count held
        uint64_t bytesPerFrame;  // 0: the count held is what ffprobe decodes
    } cases[] = {
        {"whole.wav", "cp tone.wav whole.wav", "the WAV stream holds ", 4},
        {"whole-rf64.wav", "ffmpeg -v error -i tone.wav -rf64 always whole-rf64.wav", "the WAV stream holds ", 4},
        {"whole.w64", "sox tone.wav whole.w64", "the W64 stream holds ", 4},
        {"whole.aiff", "sox tone.wav whole.aiff", "the AIFF stream holds ", 4},
        {"whole.caf", "ffmpeg -v error -i tone.wav -c:a pcm_s16be whole.caf", "the CAF stream holds ", 4},
        {"whole.flac", "flac -s tone.wav -o whole.flac", "the FLAC stream holds ", 0},
        {"whole.oga", "flac -s --ogg tone.wav -o whole.oga", "the FLAC stream holds ", 0},
        {"whole.wv", "wavpack -q tone.wav -o whole.wv", "the WavPack stream holds ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.whole);
        Result made = runShell(dir, c.make);
        ASSERT_EQ(made.code, 0) << made.err;
        const std::string cut = std::string("cut-") + c.whole;
        const uint64_t size = fileSize(dir, c.whole);
        // A little more than a quarter of the audio is left.
        cutFile(dir, c.whole, cut, size * 2 / 7);
        Result r = decodeWithWarning(dir, cut);
        const size_t at = r.err.find(c.expect);
        ASSERT_NE(at, std::string::npos) << r.err;
        const uint64_t held = std::stoull(r.err.substr(at + std::string(c.expect).size()));
        EXPECT_NE(r.err.find(" of the " + std::to_string(kFrames) + " samples its header announces; the file seems cut off"),
                  std::string::npos) << r.err;
        // The decode holds what the warning says, and no silence where the rest would be.
        const uint64_t decoded = probedFrames(dir, cut + ".wav");
        EXPECT_EQ(decoded, held);
        EXPECT_GT(held, kFrames / 5);
        EXPECT_LT(held, kFrames / 3);
        if (c.bytesPerFrame) {
            // Exactly the whole sample frames behind the header.
            const uint64_t header = size - kFrames * c.bytesPerFrame;
            EXPECT_EQ(held, (size * 2 / 7 - header) / c.bytesPerFrame);
        }

        // The whole file gives no warning; --silent hides it, and the exit status is 0 either way.
        Result whole = runLorv(dir, std::string("-D ") + c.whole + " -o whole-out.wav");
        EXPECT_EQ(whole.code, 0) << whole.err;
        EXPECT_EQ(whole.err.find("WARNING"), std::string::npos) << whole.err;
        Result silent = runLorv(dir, "--silent -D " + cut + " -o silent.wav");
        EXPECT_EQ(silent.code, 0);
        EXPECT_EQ(silent.err, "");
    }
}

TEST(DamagedInput, EncodingACutOffWavEndsWithTheDataAndTheLogKeepsTheWarning)
{
    REQUIRE_TOOLS("sox", "ffprobe");
    ScratchDir dir;
    makeTone(dir);
    cutFile(dir, "tone.wav", "cut.wav", 44 + 4 * kRate * 3);
    Result r = runLorv(dir, "--silent --log run.log -A cut.wav -o cut.m4a");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string log = readText(dir.path() / "run.log");
    EXPECT_NE(log.find("WARNING: cut.wav: the WAV stream holds 132300 of the 441000 samples its header announces; "
                       "the file seems cut off\n"),
              std::string::npos) << log;
    Result probe = runShell(dir, "ffprobe -v error -show_entries stream=duration -of csv=p=0 cut.m4a");
    EXPECT_NEAR(std::stod(probe.out), 3.0, 0.001);

    // Through a pipe the length is not known to be short until the data ends.
    Result piped = runShell(dir, "cat cut.wav | " + lorv() + " -D - -o piped.wav");
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_NE(piped.err.find("the WAV stream holds 132300 of the 441000 samples its header announces"),
              std::string::npos) << piped.err;
    EXPECT_EQ(probedFrames(dir, "piped.wav"), 132300u);
}

TEST(DamagedInput, DamagedFramesAreCountedOnceAndPlaced)
{
    REQUIRE_TOOLS("sox", "flac", "ffmpeg", "ffprobe", "wavpack");
    ScratchDir dir;
    makeTone(dir);
    const std::string ourAacCaf = lorv() + " --silent --caf tone.wav -o hit-ours.caf";
    struct Case {
        const char* name;
        std::string make;
        const char* format;
        bool twice;  // hit at 40% and at 70% of the file, else at 40% only
        bool lossy;  // compared with the decode of the whole file instead of the tone
        unsigned mostDamaged;  // a hit may break two packets smaller than it
    } cases[] = {
        {"hit.flac", "flac -s tone.wav -o hit.flac", "FLAC", true, false, 2},
        {"hit.wv", "wavpack -q tone.wav -o hit.wv", "WavPack", true, false, 2},
        {"hit.mp4", "ffmpeg -v error -i tone.wav -c:a flac -strict -2 hit.mp4", "MP4", true, false, 2},
        // ALAC packets in MP4 and CAF, which the toolbox's decoder conceals. They carry no
        // checksum: only damage that breaks a packet's structure can show, as the first hit does.
        {"hit.m4a", "ffmpeg -v error -i tone.wav -c:a alac hit.m4a", "MP4", false, false, 1},
        {"hit.caf", "ffmpeg -v error -i tone.wav -c:a alac hit.caf", "CAF", false, false, 1},
        // AAC packets in MP4, ADTS and CAF (our encoder's, whose packets of this tone are small).
        {"hit-aac.m4a", "ffmpeg -v error -i tone.wav -c:a aac hit-aac.m4a", "MP4", true, true, 2},
        {"hit.aac", "ffmpeg -v error -i tone.wav -c:a aac hit.aac", "ADTS", true, true, 2},
        {"hit-ours.caf", ourAacCaf, "CAF", true, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result made = runShell(dir, c.make);
        ASSERT_EQ(made.code, 0) << made.err;
        const std::string whole = std::string(c.name) + ".whole.wav";
        if (c.lossy) {
            // A whole file gives no warning.
            Result w = runLorv(dir, std::string("-D ") + c.name + " -o " + whole);
            ASSERT_EQ(w.code, 0) << w.err;
            EXPECT_EQ(w.err.find("WARNING"), std::string::npos) << w.err;
        }
        const std::string reference = c.lossy ? whole : "tone.wav";
        // 16 bytes overwritten.
        const uint64_t size = fileSize(dir, c.name);
        std::vector<uint64_t> hits = {size * 2 / 5};
        if (c.twice)
            hits.push_back(size * 7 / 10);
        for (uint64_t at : hits) {
            Result hit = runShell(dir, "printf '0123456789abcdef' | dd of=" + std::string(c.name) +
                                           " bs=1 seek=" + std::to_string(at) + " conv=notrunc status=none");
            ASSERT_EQ(hit.code, 0) << hit.err;
        }
        Result r = decodeWithWarning(dir, c.name);
        const std::string stream = std::string("the ") + c.format + " stream has ";
        size_t at = r.err.find(stream);
        ASSERT_NE(at, std::string::npos) << r.err;
        at += stream.size();
        uint64_t damaged = 1;
        std::string expect = "a damaged frame at sample ";
        if (r.err.compare(at, expect.size(), expect) != 0) {
            damaged = std::stoull(r.err.substr(at));
            expect = std::to_string(damaged) + " damaged frames, the first at sample ";
        }
        ASSERT_EQ(r.err.compare(at, expect.size(), expect), 0) << r.err;
        EXPECT_GE(damaged, hits.size());
        EXPECT_LE(damaged, c.mostDamaged);
        const uint64_t first = std::stoull(r.err.substr(at + expect.size()));
        EXPECT_NE(r.err.find("; what could be decoded is kept\n"), std::string::npos) << r.err;

        // The first damaged frame starts where the decode first departs from the reference
        // (within the frame, as the damage may sit in any of its channels' data).
        const std::string ref = stereo16(dir, reference);
        const std::string out = stereo16(dir, std::string(c.name) + ".wav");
        ASSERT_FALSE(out.empty());
        uint64_t differs = 0;
        const size_t n = std::min(ref.size(), out.size());
        while (differs * 4 < n && ref.compare(differs * 4, 4, out, differs * 4, 4) == 0)
            ++differs;
        EXPECT_LE(first, differs);
        EXPECT_GT(first + 48000, differs);
        EXPECT_NEAR(double(first), 0.4 * double(kFrames), 0.1 * double(kFrames));
        // Nothing goes missing: the damaged frames hold their place.
        EXPECT_EQ(probedFrames(dir, std::string(c.name) + ".wav"), c.lossy ? probedFrames(dir, whole) : kFrames);
        // What the decoder library has to say of the damage is not printed.
        Result silent = runLorv(dir, std::string("--silent -D ") + c.name + " -o silent.wav");
        EXPECT_EQ(silent.code, 0);
        EXPECT_EQ(silent.err, "");
    }
}

// The reader of a plain AAC track first decodes a few packets to learn what the stream really
// holds, then reads from the start again: a damaged packet among those is still one.
TEST(DamagedInput, DamagedAacPacketAtTheStartIsCountedOnce)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir);
    ASSERT_EQ(runShell(dir, "ffmpeg -v error -i tone.wav -c:a aac early.m4a").code, 0);
    Result pos = runShell(dir, "ffprobe -v error -show_entries packet=pos -of csv=p=0 early.m4a | sed -n 3p");
    ASSERT_EQ(pos.code, 0) << pos.err;
    const uint64_t third = std::stoull(pos.out);
    Result hit = runShell(dir, "printf '%080d' 0 | tr 0 '\\377' | dd of=early.m4a bs=1 seek=" +
                                   std::to_string(third + 100) + " conv=notrunc status=none");
    ASSERT_EQ(hit.code, 0) << hit.err;
    Result r = decodeWithWarning(dir, "early.m4a");
    EXPECT_NE(r.err.find("the MP4 stream has a damaged frame at sample 0;"), std::string::npos) << r.err;
    EXPECT_EQ(probedFrames(dir, "early.m4a.wav"), kFrames);
}

// 20 KB of noise over AAC packets in CAF: the packets hit are lost, the ones behind them decode
// as in the whole file. These bytes hold a packet that decodes with bytes to spare (which once
// made the decoder library refuse every packet after it) and one that leaves the library
// decoding every sound packet after it to silence.
TEST(DamagedInput, AacPacketsAfterADamagedStretchDecodeAgain)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    ASSERT_EQ(runShell(dir, "sox -D -R -n -r 44100 -c 2 -b 16 noise.wav synth 20 pinknoise vol 0.3").code, 0);
    ASSERT_EQ(runLorv(dir, "--silent --caf noise.wav -o hit.caf").code, 0);
    ASSERT_EQ(runLorv(dir, "--silent -D hit.caf -o whole.wav").code, 0);
    const uint64_t size = fileSize(dir, "hit.caf");
    const uint64_t packets = probedFrames(dir, "whole.wav") / 1024;
    std::string caf = readText(dir.path() / "hit.caf");
    constexpr size_t kNoise = 20480;
    uint32_t lcg = 5;
    for (size_t i = 0; i < kNoise; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        caf[size * 2 / 5 + i] = char(lcg >> 24);
    }
    std::ofstream(dir.path() / "hit.caf", std::ios::binary) << caf;
    Result r = decodeWithWarning(dir, "hit.caf");
    const std::string expect = "the CAF stream has ";
    const size_t at = r.err.find(expect);
    ASSERT_NE(at, std::string::npos) << r.err;
    const uint64_t damaged = std::stoull(r.err.substr(at + expect.size()));
    const double packetsHit = double(kNoise) * double(packets) / double(size);
    EXPECT_GE(double(damaged), 0.5 * packetsHit);
    EXPECT_LE(double(damaged), 1.5 * packetsHit + 2);
    // From 60% of the file (the noise ends before 50%) the decode is the whole file's.
    const std::string whole = stereo16(dir, "whole.wav"), ours = stereo16(dir, "hit.caf.wav");
    ASSERT_EQ(ours.size(), whole.size());
    double diff = 0, level = 0;
    for (size_t i = whole.size() / 4 * 3 / 5 * 4; i + 2 <= whole.size(); i += 2) {
        const double a = int16_t(uint8_t(whole[i]) | uint8_t(whole[i + 1]) << 8);
        const double b = int16_t(uint8_t(ours[i]) | uint8_t(ours[i + 1]) << 8);
        diff += (a - b) * (a - b);
        level += a * a;
    }
    EXPECT_GT(level, 0.0);
    EXPECT_LT(std::sqrt(diff / (level + 1e-30)), 1e-3);
}

namespace {

// The CAF file with its packet table moved in front of the audio, where a writer that knows the
// table beforehand puts it: cutting the file then leaves the table whole.
std::string withPacketTableFirst(const std::string& caf)
{
    std::string head = caf.substr(0, 8), data, pakt;
    for (size_t pos = 8; pos + 12 <= caf.size();) {
        uint64_t size = 0;
        for (int i = 4; i < 12; ++i)
            size = size << 8 | uint8_t(caf[pos + i]);
        const std::string chunk = caf.substr(pos, 12 + size);
        const std::string type = caf.substr(pos, 4);
        (type == "data" ? data : type == "pakt" ? pakt : head) += chunk;
        pos += 12 + size;
    }
    return head + pakt + data;
}

} // namespace

TEST(DamagedInput, CutOffAlacInCafCountsItsPackets)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir);
    ASSERT_EQ(runShell(dir, "ffmpeg -v error -i tone.wav -c:a alac made.caf").code, 0);
    const std::string whole = withPacketTableFirst(readText(dir.path() / "made.caf"));
    std::ofstream(dir.path() / "cut.caf", std::ios::binary) << whole.substr(0, whole.size() / 2);
    Result r = decodeWithWarning(dir, "cut.caf");
    const std::string expect = "the CAF stream holds ";
    const size_t at = r.err.find(expect);
    ASSERT_NE(at, std::string::npos) << r.err;
    const uint64_t held = std::stoull(r.err.substr(at + expect.size()));
    // The encoder's packets hold 4096 frames each.
    EXPECT_NE(r.err.find(" of the " + std::to_string((kFrames + 4095) / 4096) + " packets its header announces"),
              std::string::npos) << r.err;
    EXPECT_GT(held, kFrames / 4096 / 3);
    EXPECT_EQ(probedFrames(dir, "cut.caf.wav"), held * 4096);
}

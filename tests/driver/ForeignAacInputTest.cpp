// AAC inputs made by other encoders: HE-AAC whose SBR and parametric stereo are signalled only
// inside the stream (in ADTS, and remuxed into M4A by ffmpeg), AAC-LC at low rates, a
// configuration cut short, and a CAF without its magic cookie. Each decodes to what ffmpeg's
// decoder makes of it: the same channels, rate and length, the audio in the same place.

#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

using namespace testsupport;

namespace {

struct Decoded {
    unsigned channels = 0;
    unsigned rate = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// What ffmpeg reads from a file (its own decode, or our WAV).
Decoded ffmpegDecode(const ScratchDir& dir, const std::string& name)
{
    Decoded d;
    Result probe = runShell(dir, "ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate -of csv=p=0 " + name);
    EXPECT_EQ(probe.code, 0) << probe.err;
    std::sscanf(probe.out.c_str(), "%u,%u", &d.rate, &d.channels);  // ffprobe's field order
    Result r = runShell(dir, "ffmpeg -v error -y -i " + name + " -f f32le -c:a pcm_f32le " + name + ".f32");
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string bytes = readText(dir.path() / (name + ".f32"));
    d.samples.resize(bytes.size() / 4);
    std::memcpy(d.samples.data(), bytes.data(), d.samples.size() * 4);
    return d;
}

// Root-mean-square difference of the two channels of a stereo decode, over its middle half.
double channelDifference(const Decoded& d)
{
    double sum = 0;
    const size_t n = d.frames();
    for (size_t i = n / 4; i < 3 * n / 4; ++i) {
        const double x = d.samples[2 * i] - d.samples[2 * i + 1];
        sum += x * x;
    }
    return std::sqrt(sum / double(n / 2 + 1));
}

// Stereo material whose channels differ: a tone each, over pink noise.
void makeStereo(const ScratchDir& dir, unsigned rate, const std::string& name)
{
    Result r = runShell(dir, "sox -n -r " + std::to_string(rate) + " -c 2 -b 16 " + name +
                                 " synth 4 sine 440 sine 1250 synth 4 pinknoise mix gain -8");
    ASSERT_EQ(r.code, 0) << r.err;
}

struct ForeignCase {
    const char* name;
    const char* encoder;  // aac-enc arguments
    unsigned channels;    // 1 or 2: tones over noise; 6: a tone in each channel
    unsigned rate;
    bool remux;           // copied into M4A by ffmpeg
};

class ForeignAac : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignAac, DecodesToFfmpegsChannelsRateAndLength)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "aac-enc");
    const ForeignCase fc = GetParam();
    ScratchDir dir;
    const std::string rate = std::to_string(fc.rate);
    if (fc.channels == 6) {
        Result r = runShell(dir, "sox -n -r " + rate + " -c 6 -b 16 in.wav synth 4 sine 300 sine 500 sine 700 sine 900 "
                                 "sine 1100 sine 60 gain -10");
        ASSERT_EQ(r.code, 0) << r.err;
    } else if (fc.channels == 1) {
        Result r = runShell(dir, "sox -n -r " + rate + " -c 1 -b 16 in.wav synth 4 sine 440 synth 4 pinknoise mix gain -8");
        ASSERT_EQ(r.code, 0) << r.err;
    } else {
        makeStereo(dir, fc.rate, "in.wav");
    }
    Result enc = runShell(dir, std::string("aac-enc ") + fc.encoder + " in.wav in.aac");
    ASSERT_EQ(enc.code, 0) << enc.err;
    std::string input = "in.aac";
    if (fc.remux) {
        Result mux = runShell(dir, "ffmpeg -v error -y -i in.aac -c copy in.m4a");
        ASSERT_EQ(mux.code, 0) << mux.err;
        input = "in.m4a";
    }
    Result dec = runLorv(dir, "--silent -D -o out.wav " + input);
    ASSERT_EQ(dec.code, 0) << dec.err;
    const Decoded ours = ffmpegDecode(dir, "out.wav");
    const Decoded theirs = ffmpegDecode(dir, input);
    EXPECT_EQ(ours.channels, theirs.channels);
    EXPECT_EQ(ours.rate, theirs.rate);
    // Without gapless data both keep the priming and padding, give or take a packet.
    EXPECT_NEAR(double(ours.frames()), double(theirs.frames()), 2048.0);
    EXPECT_GT(ours.frames(), 4 * ours.rate);
    if (fc.channels == 2) {
        ASSERT_EQ(ours.channels, 2u);
        EXPECT_GT(channelDifference(ours), 0.02) << "the two channels came out alike";
    }
    if (!fc.remux)
        return;
    // Seeking counts in output frames: --start 2 leaves the same audio, two seconds shorter.
    Result cut = runLorv(dir, "--silent -D --start 2 -o cut.wav " + input);
    ASSERT_EQ(cut.code, 0) << cut.err;
    const Decoded tail = ffmpegDecode(dir, "cut.wav");
    ASSERT_EQ(tail.frames(), ours.frames() - 2 * ours.rate);
    const size_t skip = size_t(2) * ours.rate * ours.channels;
    double error = 0, power = 0;
    for (size_t i = 4096 * ours.channels; i + 4096 * ours.channels < tail.samples.size(); ++i) {
        const double d = tail.samples[i] - ours.samples[skip + i];
        error += d * d;
        power += double(tail.samples[i]) * tail.samples[i];
    }
    EXPECT_LT(error, 0.05 * power) << "the audio after the seek is not the audio at that time";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ForeignAac,
    ::testing::Values(ForeignCase{"ps_adts", "-t 29 -r 32000", 2, 44100, false},
                      ForeignCase{"sbr_adts", "-t 5", 2, 44100, false},
                      ForeignCase{"sbr_surround_adts", "-t 5", 6, 48000, false},
                      // A mono core with SBR alone: the decoder makes it stereo, as for PS.
                      ForeignCase{"sbr_mono_adts", "-t 5", 1, 44100, false},
                      // SBR over a 48 kHz core.
                      ForeignCase{"sbr_96k_adts", "-t 5", 2, 96000, false},
                      ForeignCase{"ps_m4a", "-t 29 -r 32000", 2, 44100, true},
                      ForeignCase{"sbr_m4a", "-t 5", 2, 44100, true},
                      ForeignCase{"sbr_surround_m4a", "-t 5", 6, 48000, true},
                      ForeignCase{"sbr_mono_m4a", "-t 5", 1, 44100, true},
                      ForeignCase{"sbr_96k_m4a", "-t 5", 2, 96000, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForeignAacEncode, ParametricStereoInputStaysStereoInAnLcEncode)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "aac-enc");
    ScratchDir dir;
    makeStereo(dir, 44100, "in.wav");
    Result enc = runShell(dir, "aac-enc -t 29 -r 32000 in.wav in.aac");
    ASSERT_EQ(enc.code, 0) << enc.err;
    Result r = runLorv(dir, "--silent -c 128 -o out.m4a in.aac");
    ASSERT_EQ(r.code, 0) << r.err;
    const Decoded out = ffmpegDecode(dir, "out.m4a");
    ASSERT_EQ(out.channels, 2u);
    EXPECT_GT(channelDifference(out), 0.02);
}

TEST(ForeignAacConfig, ConfigurationCutShortReadsTheMissingFieldsAsZero)
{
    // dependsOnCoreCoder set in a two-byte configuration: the 14-bit delay it announces is missing.
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "aac-enc");
    ScratchDir dir;
    makeStereo(dir, 44100, "in.wav");
    Result enc = runLorv(dir, "--silent -c 128 -o in.m4a in.wav");
    ASSERT_EQ(enc.code, 0) << enc.err;
    std::string file = readText(dir.path() / "in.m4a");
    const std::string config("\x05\x80\x80\x80\x02\x12\x10", 7);
    const size_t at = file.find(config);
    ASSERT_NE(at, std::string::npos);
    file[at + 6] = '\x12';
    std::ofstream(dir.file("short.m4b"), std::ios::binary) << file;

    Result dec = runLorv(dir, "-D -o out.wav short.m4b");
    ASSERT_EQ(dec.code, 0) << dec.err;
    EXPECT_NE(dec.err.find("AudioSpecificConfig is truncated"), std::string::npos) << dec.err;
    Result whole = runLorv(dir, "--silent -D -o whole.wav in.m4a");
    ASSERT_EQ(whole.code, 0) << whole.err;
    const Decoded ours = ffmpegDecode(dir, "out.wav");
    EXPECT_EQ(ours.channels, 2u);
    EXPECT_EQ(ours.rate, 44100u);
    EXPECT_EQ(ours.samples, ffmpegDecode(dir, "whole.wav").samples);
}

#define REQUIRE_FFMPEG()                                      \
    if (!haveTool("ffmpeg") || !haveTool("ffprobe"))          \
    GTEST_SKIP() << "ffmpeg and ffprobe are needed"

// The frame of channel 0 with the largest magnitude.
size_t loudestFrame(const Decoded& d)
{
    size_t best = 0;
    for (size_t i = 0; i < d.frames(); ++i)
        if (std::fabs(d.samples[i * d.channels]) > std::fabs(d.samples[best * d.channels]))
            best = i;
    return best;
}

struct LowRateCase {
    const char* name;
    unsigned rate;
    bool m4a;  // else ADTS
};

class LowRateLc : public ::testing::TestWithParam<LowRateCase> {};

// ffmpeg's AAC-LC at 24 kHz and below carries no SBR, whatever a core at such a rate may carry:
// a click at frame 4410 of two seconds stays at 4410 of two seconds in an M4A (whose edit list
// drops the priming), and where ffmpeg has it in ADTS (which keeps it); an encode keeps it there.
TEST_P(LowRateLc, ClickStaysWhereTheSourceHasIt)
{
    REQUIRE_FFMPEG();
    const LowRateCase lc = GetParam();
    ScratchDir dir;
    const std::string input = lc.m4a ? "click.m4a" : "click.aac";
    Result enc = runShell(dir, "ffmpeg -v error -y -f lavfi -i \"aevalsrc='if(eq(n\\,4410)\\,0.9\\,0)':s=" +
                                   std::to_string(lc.rate) + ":d=2\" -c:a aac -b:a 64k " + input);
    ASSERT_EQ(enc.code, 0) << enc.err;
    Result dec = runLorv(dir, "--silent -D -o out.wav " + input);
    ASSERT_EQ(dec.code, 0) << dec.err;
    const Decoded ours = ffmpegDecode(dir, "out.wav");
    EXPECT_EQ(ours.rate, lc.rate);
    EXPECT_EQ(ours.channels, 1u);
    if (lc.m4a) {
        EXPECT_EQ(loudestFrame(ours), 4410u);
        EXPECT_EQ(ours.frames(), 2 * lc.rate);
        Result again = runLorv(dir, "--silent -c 96 -o again.m4a " + input);
        ASSERT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(loudestFrame(ffmpegDecode(dir, "again.m4a")), 4410u) << "the encode moved the click";
    } else {
        const Decoded theirs = ffmpegDecode(dir, input);
        EXPECT_EQ(loudestFrame(ours), loudestFrame(theirs));
        EXPECT_EQ(ours.frames(), theirs.frames());
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LowRateLc,
                         ::testing::Values(LowRateCase{"m4a_8k", 8000, true}, LowRateCase{"m4a_11k", 11025, true},
                                           LowRateCase{"m4a_16k", 16000, true}, LowRateCase{"m4a_22k", 22050, true},
                                           LowRateCase{"m4a_24k", 24000, true}, LowRateCase{"adts_8k", 8000, false},
                                           LowRateCase{"adts_22k", 22050, false}, LowRateCase{"adts_24k", 24000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A CAF of AAC packets as the file service reads it, without a magic cookie: the stream
// description, a 7.1 layout, the packet table (two packets of priming) and the packets.
std::string cafWithoutCookie(const std::vector<std::string>& packets, double rate, unsigned channels)
{
    auto be = [](std::string& out, uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back(char(v >> (8 * i)));
    };
    auto chunk = [&](std::string& file, const char* type, const std::string& body) {
        file.append(type, 4);
        be(file, body.size(), 8);
        file += body;
    };
    std::string desc, chan, pakt, data(4, '\0');
    uint64_t rateBits;
    std::memcpy(&rateBits, &rate, 8);
    be(desc, rateBits, 8);
    desc += "aac ";
    be(desc, 0, 8);
    be(desc, 1024, 4);
    be(desc, channels, 4);
    be(desc, 0, 4);
    be(chan, 0x7F0008, 4);  // C Lc Rc L R Ls Rs LFE
    be(chan, 0, 8);
    be(pakt, packets.size(), 8);
    be(pakt, packets.size() * 1024 - 2048, 8);
    be(pakt, 2048, 4);
    be(pakt, 0, 4);
    for (const std::string& p : packets) {
        for (int shift = 14; shift > 0; shift -= 7)
            if (p.size() >> shift)
                pakt.push_back(char(0x80 | ((p.size() >> shift) & 0x7F)));
        pakt.push_back(char(p.size() & 0x7F));
        data += p;
    }
    std::string file("caff\0\1\0\0", 8);
    chunk(file, "desc", desc);
    chunk(file, "chan", chan);
    chunk(file, "pakt", pakt);
    chunk(file, "data", data);
    return file;
}

// The raw access units of an ADTS file.
std::vector<std::string> adtsPayloads(const std::string& f)
{
    std::vector<std::string> packets;
    for (size_t p = 0; p + 7 <= f.size();) {
        const auto b = [&](size_t i) { return unsigned(uint8_t(f[p + i])); };
        const unsigned header = (b(1) & 1) ? 7 : 9;
        const unsigned length = (b(3) & 3) << 11 | b(4) << 3 | b(5) >> 5;
        if (b(0) != 0xFF || length <= header || p + length > f.size())
            break;
        packets.push_back(f.substr(p + header, length - header));
        p += length;
    }
    return packets;
}

// Root-mean-square level of channel c.
double channelLevel(const Decoded& d, unsigned c)
{
    double sum = 0;
    for (size_t i = 0; i < d.frames(); ++i)
        sum += double(d.samples[i * d.channels + c]) * d.samples[i * d.channels + c];
    return std::sqrt(sum / double(d.frames() + 1));
}

// Without a cookie the decoder is set up from the description alone: 8 channels are channel
// configuration 7. One it cannot set up at all (a rate no configuration names) fails the run
// instead of decoding to silence.
TEST(ForeignAacCaf, EightChannelsWithoutCookieDecodeOrFailAloud)
{
    REQUIRE_FFMPEG();
    ScratchDir dir;
    std::string inputs;
    for (unsigned f : {300, 500, 700, 60, 900, 1100, 1300, 1500})  // the fourth is the LFE
        inputs += "-f lavfi -i sine=f=" + std::to_string(f) + ":d=2:sample_rate=48000 ";
    Result enc = runShell(dir, "ffmpeg -v error -y " + inputs +
                                   "-filter_complex '[0][1][2][3][4][5][6][7]amerge=inputs=8,aformat=channel_layouts=7.1' "
                                   "-c:a aac -b:a 384k s71.aac");
    ASSERT_EQ(enc.code, 0) << enc.err;
    const std::vector<std::string> packets = adtsPayloads(readText(dir.path() / "s71.aac"));
    ASSERT_GT(packets.size(), 80u);
    std::ofstream(dir.file("s71.caf"), std::ios::binary) << cafWithoutCookie(packets, 48000, 8);
    std::ofstream(dir.file("odd.caf"), std::ios::binary) << cafWithoutCookie(packets, 44000, 8);

    Result dec = runLorv(dir, "--silent -D -o out.wav s71.caf");
    ASSERT_EQ(dec.code, 0) << dec.err;
    EXPECT_EQ(dec.err, "");
    const Decoded ours = ffmpegDecode(dir, "out.wav");
    EXPECT_EQ(ours.channels, 8u);
    EXPECT_EQ(ours.rate, 48000u);
    EXPECT_EQ(ours.frames(), packets.size() * 1024 - 2048);
    for (unsigned c = 0; c < ours.channels; ++c)
        EXPECT_GT(channelLevel(ours, c), 0.05) << "channel " << c << " is silent";

    Result odd = runLorv(dir, "-D -o odd.wav odd.caf");
    EXPECT_EQ(odd.code, 2) << odd.err;
    EXPECT_NE(odd.err.find("ERROR: "), std::string::npos) << odd.err;
}

// ffmpeg's 7.1 AAC in M4A, whose layout the decoder library has its own view of: the library's
// messages about it (or anything else) do not reach standard error.
TEST(ForeignAacM4a, SevenOneDecodesWithoutTheDecoderLibrarysMessages)
{
    REQUIRE_FFMPEG();
    ScratchDir dir;
    Result enc = runShell(dir, "ffmpeg -v error -y -f lavfi -i sine=f=440:d=2 -ac 8 -c:a aac s71.m4a");
    ASSERT_EQ(enc.code, 0) << enc.err;
    Result dec = runLorv(dir, "--silent -D -o out.wav s71.m4a");
    ASSERT_EQ(dec.code, 0) << dec.err;
    EXPECT_EQ(dec.err, "");
    EXPECT_EQ(ffmpegDecode(dir, "out.wav").channels, 8u);
}

} // namespace

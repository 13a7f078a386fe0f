// End-to-end runs of the program on generated inputs, checked with independent tools: AAC
// and ALAC encodes decoded by ffmpeg, WAV decodes compared sample by sample, the peak scan
// against sox, and the batch rules that stop a run before anything is written.

#include "tests/driver/GeneratedAudio.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>
#include <vector>

using namespace testsupport;
using namespace drivertest;

namespace {

// Channel 0 of a file as decoded by ffmpeg, as floats.
std::vector<float> decodeFirstChannel(const ScratchDir& dir, const std::string& name)
{
    // Names go into the shell command unquoted, here and in rawPcm, so they must hold no spaces or
    // shell characters. The filter itself needs its quotes, because the | in it would otherwise
    // start a pipe.
    std::string raw = name + ".f32";
    Result r = runShell(dir, "ffmpeg -v error -y -i " + name + " -af 'pan=mono|c0=c0' -f f32le " + raw);
    // EXPECT rather than ASSERT, since the fatal form returns without a value and compiles only in
    // void functions. After a failed decode the caller may therefore get an empty vector.
    EXPECT_EQ(r.code, 0) << r.err;
    std::string bytes = readText(dir.path() / raw);
    // Integer division drops an incomplete sample at the end, and the copy below uses the rounded
    // count, so it stays inside both buffers.
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// Returns the interleaved samples without any header, so files in different containers can be
// compared byte for byte. The format is an ffmpeg name such as s16le and should match the depth of
// the source, or the conversion itself changes samples. The result lands beside the source and
// replaces an earlier one of that name.
std::string rawPcm(const ScratchDir& dir, const std::string& name, const std::string& format)
{
    Result r = runShell(dir, "ffmpeg -v error -y -i " + name + " -f " + format + " " + name + ".pcm");
    EXPECT_EQ(r.code, 0) << r.err;
    return readText(dir.path() / (name + ".pcm"));
}

// Checks the default AAC encode in both containers against the float samples of its own input,
// then checks that the destination, a file or a pipe, does not change the stream.
TEST(Encode, AacInAdtsAndCafDecodesToTheInputLengthBehindThePriming)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 44100 -c 2 -b 16", "synth 1.2 sine 200-4000 vol 0.5");
    std::vector<float> reference = decodeFirstChannel(dir, "in.wav");
    // 1.2 s at 44100 Hz. The length bounds below build on this number.
    ASSERT_EQ(reference.size(), 52920u);

    for (const char* mode : {"--adts", "--caf", "--adts --he"}) {
        SCOPED_TRACE(mode);
        // The output is called plain "out" in each mode, so one run replaces the file of the run
        // before and the decode below needs no name per mode.
        Result r = runLorv(dir, std::string(mode) + " in.wav -o out");
        ASSERT_EQ(r.code, 0) << r.err;
        bool he = std::strstr(mode, "--he") != nullptr;
        EXPECT_NE(r.err.find(he ? "AAC-HE Encoder, " : "AAC-LC Encoder, TVBR q90, Quality 96"), std::string::npos)
            << r.err;
        std::vector<float> decoded = decodeFirstChannel(dir, "out");
        if (he)
            continue; // the length and delay of HE streams depend on the decoder's SBR handling
        // 2112 priming frames, then the input, then padding up to the last whole packet.
        EXPECT_GE(decoded.size(), reference.size() + 2112);
        // An AAC-LC packet holds 1024 frames. Here 52920 + 2112 = 55032, which rounds up to 54
        // packets or 55296 frames, below the limit of 57080.
        EXPECT_LT(decoded.size(), reference.size() + 2112 + 2048);
        // The length alone would not show where the extra frames sit; the lag ties the start of
        // the input to frame 2112 of the decoded stream.
        EXPECT_EQ(bestLag(reference, decoded, 4096), 2112);
    }

    // ADTS goes to standard output through a pipe, byte for byte as into a file; missing
    // folders of an output are created.
    ASSERT_EQ(runLorv(dir, "--adts in.wav -o new/folder/file.aac").code, 0);
    // This form of rename throws if the source is absent, so it also fails the test when the
    // folders or the file were not created.
    std::filesystem::rename(dir.path() / "new/folder/file.aac", dir.path() / "file.aac");
    Result piped = runShell(dir, lorv() + " --adts in.wav -o - | cat > piped.aac");
    ASSERT_EQ(piped.code, 0) << piped.err;
    // The log goes to standard error, which keeps it out of the audio on standard output; the
    // output is listed there under a placeholder name.
    EXPECT_NE(piped.err.find("\n<stdout>\n"), std::string::npos) << piped.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary strings.
    EXPECT_TRUE(readText(dir.path() / "piped.aac") == readText(dir.path() / "file.aac"));
}

TEST(Encode, AlacInCafDecodesBitExact)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        makeTone(dir, "in.wav", "-r 48000 -c 2 -b " + std::to_string(bits), "synth 0.5 pinknoise vol 0.7");
        // Without -o the output takes the name of the input with the extension of the container,
        // hence in.caf below.
        Result r = runLorv(dir, "-A --caf in.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("\nApple Lossless Encoder\n"), std::string::npos) << r.err;
        // The raw format follows the source depth. Reading the 24-bit case as s16le would drop the
        // low 8 bits and hide errors in them.
        std::string format = bits == 16 ? "s16le" : "s24le";
        std::string expected = rawPcm(dir, "in.wav", format);
        std::string actual = rawPcm(dir, "in.caf", format);
        EXPECT_EQ(actual.size(), expected.size());
        EXPECT_TRUE(actual == expected);
    }
}

// A packet table that claims far more valid frames than the packets hold: the length is what
// the packets give, without arithmetic overflow on the way.
TEST(Decode, CafPacketTableCannotOverstateTheLength)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 44100 -c 2 -b 16", "synth 0.2 sine 440 vol 0.5");
    ASSERT_EQ(runLorv(dir, "-A --caf in.wav").code, 0);
    const std::string input = rawPcm(dir, "in.wav", "s16le");
    std::string caf = readText(dir.path() / "in.caf");
    // CAF stores its numbers big-endian. The cast to uint8_t matters where char is signed: a byte
    // of 0x80 or more would otherwise be sign-extended and set all the higher bits of the result.
    auto be64 = [&](size_t at) {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i)
            v = v << 8 | uint8_t(caf[at + i]);
        return v;
    };
    // Chunks start after the 8-byte file header. Each has a 4-byte type and an 8-byte size, so the
    // next one lies 12 bytes plus that size further on. The walk ends at the packet table or where
    // no whole chunk header is left.
    size_t at = 8;
    while (at + 12 <= caf.size() && caf.compare(at, 4, "pakt") != 0)
        at += 12 + size_t(be64(at + 4));
    // 12 bytes of chunk header plus the 24 fixed bytes of the table must be present, so that the
    // replacement below stays inside the string.
    ASSERT_LE(at + 12 + 24, caf.size()) << "no packet table";
    // 0x7FFFFFFF00000000 is still positive as a signed 64-bit number, but multiplying it by the 4
    // bytes of a stereo 16-bit frame already leaves that range.
    const char kHuge[8] = {0x7F, char(0xFF), char(0xFF), char(0xFF), 0, 0, 0, 0};
    // Skips the chunk header and the 8-byte packet count in front. Replacing 8 bytes by 8 keeps
    // the chunk sizes and all later offsets valid.
    caf.replace(at + 12 + 8, 8, kHuge, 8); // the valid frame count
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program opens it.
    std::ofstream(dir.path() / "huge.caf", std::ios::binary) << caf;

    Result r = runLorv(dir, "-D huge.caf -o out.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"((\d+)/(\d+) samples processed)"))) << r.err;
    // A frame is 4 bytes, two channels of 16 bits. 0.2 s at 44100 Hz gives 8820 frames.
    EXPECT_EQ(std::stoull(m[1]), input.size() / 4);
    // ALAC packets hold up to 4096 frames, so 8820 frames take three of them, and the announced
    // total may not exceed 12288.
    EXPECT_LE(std::stoull(m[2]), 3u * 4096u); // the frames of the packets
    EXPECT_TRUE(rawPcm(dir, "out.wav", "s16le") == input);
}

// Runs ALAC with and without --caf, since the refusal has to hold for both containers and has to
// come before either output file is created.
TEST(Encode, FloatInputIsRefusedForAlacBeforeAnyOutput)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 44100 -c 1 -e floating-point -b 32", "synth 0.1 sine 440");
    for (const char* mode : {"-A --caf", "-A"}) {
        SCOPED_TRACE(mode);
        Result alac = runLorv(dir, std::string(mode) + " in.wav");
        EXPECT_EQ(alac.code, 2);
        EXPECT_NE(alac.err.find("ERROR: floating point PCM is not supported for ALAC"), std::string::npos) << alac.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "in.caf"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "in.m4a"));
}

// Every rate, layout and bit rate that --formats lists encodes to a stream of that shape. One
// case per profile and layout, so that a parallel run spreads the encodes.
struct ListedLayout {
    // Compared literally with the text in the program's list, so spacing and brackets have to
    // agree with it.
    const char* name; // as --formats shows it
    // Becomes part of a test name, where googletest accepts only letters, digits and underscores;
    // the display name has spaces and brackets.
    const char* label; // of the test case
    int channels;
    // Handed to --chanmask as text. The number of set bits equals the channel count: 0x107 has
    // bits 0, 1, 2 and 8 set, for four channels.
    const char* mask;
};

const ListedLayout kListedLayouts[] = {
    {"Mono", "Mono", 1, "0x4"},
    {"Stereo", "Stereo", 2, "0x3"},
    {"3.0 (C L R)", "Three", 3, "0x7"},
    {"4.0 (C L R Cs)", "Four", 4, "0x107"},
    {"5.0 (C L R Ls Rs)", "Five", 5, "0x37"},
    {"5.1 (C L R Ls Rs LFE)", "FivePointOne", 6, "0x3F"},
    {"6.1 (C L R Ls Rs Cs LFE)", "SixPointOne", 7, "0x13F"},
    {"7.1 (C Lc Rc L R Ls Rs LFE)", "SevenPointOne", 8, "0xFF"},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ListedLayout. Without it a failure would show the parameter as raw bytes.
void PrintTo(const ListedLayout& layout, std::ostream* out)
{
    *out << layout.name;
}

class EveryListedFormat : public testing::TestWithParam<std::tuple<std::string, ListedLayout>> {};

// Each case reads the whole list, checks that every line can be understood, and encodes only the
// lines of its own profile and layout.
TEST_P(EveryListedFormat, Encodes)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    const std::string profile = std::get<0>(GetParam());
    const ListedLayout layout = std::get<1>(GetParam());
    ScratchDir dir;
    Result formats = runLorv(dir, "--formats");
    ASSERT_EQ(formats.code, 0);
    // The groups are profile, sample rate, layout name and the comma-separated bit rates. The
    // space after the dashes is optional, so a padded number also matches.
    std::regex lineForm(R"(^(LC|HE) (\d+)Hz (.*) -- ?([\d,]+)$)");
    std::istringstream lines(formats.out);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, lineForm));
        // A layout that the program lists but the table above lacks fails here, instead of being
        // passed over as belonging to some other case.
        bool known = false;
        for (const ListedLayout& listed : kListedLayouts)
            known = known || m[3] == listed.name;
        ASSERT_TRUE(known);
        if (m[1] != profile || m[3] != layout.name)
            continue;
        std::string rate = m[2];
        std::string input = "in" + rate + ".wav";
        makeTone(dir, input, "-r " + rate + " -c " + std::to_string(layout.channels) + " -b 16",
                  "synth 0.1 noise vol 0.5");
        std::vector<std::string> rates;
        std::string list = m[4];
        // For a list "64,128" the first pass takes "64" and moves start to 3. The second finds no
        // comma, so substr gets a huge count, which it cuts at the end of the string, and start
        // becomes 6, ending the loop.
        for (size_t start = 0; start < list.size();) {
            size_t comma = list.find(',', start);
            rates.push_back(list.substr(start, comma - start));
            start = comma == std::string::npos ? list.size() : comma + 1;
        }
        // Encodes the first and the last rate of the list, not those between. A list with a single
        // rate is encoded twice.
        for (const std::string& kbps : {rates.front(), rates.back()}) {
            std::string he = profile == "HE" ? " --he" : "";
            Result r = runLorv(dir, "-s --adts" + he + " -c " + kbps + " --chanmask " + layout.mask + " " + input +
                                        " -o out.aac");
            ASSERT_EQ(r.code, 0) << "-c " << kbps << " --chanmask " << layout.mask;
            Result probe = runShell(dir, "ffprobe -v error -show_entries stream=channels -of csv=p=0 out.aac");
            // A decoder that cannot rule out parametric stereo reports HE-AAC mono as stereo.
            int shown = profile == "HE" && layout.channels == 1 ? 2 : layout.channels;
            EXPECT_EQ(probe.out, std::to_string(shown) + "\n") << kbps;
            // Counted so that a case whose profile and layout match no line fails at the end
            // instead of passing without an encode.
            ++checked;
        }
    }
    // Both profiles list every layout at some rates.
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Encode, EveryListedFormat,
                         testing::Combine(testing::Values("LC", "HE"), testing::ValuesIn(kListedLayouts)),
                         [](const testing::TestParamInfo<EveryListedFormat::ParamType>& info) {
                             // Gives names such as LC_Mono. They must be unique within the suite,
                             // so no two layouts may share a label.
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).label;
                         });

TEST(Decode, WavOutputIsBitExactToFileAndToAPipe)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    // Three channels of 24 bits make a frame of 9 bytes, so a buffer whose size is a power of two
    // does not hold a whole number of frames.
    makeTone(dir, "in.wav", "-r 96000 -c 3 -b 24", "synth 0.3 whitenoise vol 0.8");
    Result file = runLorv(dir, "-D in.wav -o out.wav");
    ASSERT_EQ(file.code, 0) << file.err;
    // A pipe cannot be rewound, so the header sent first cannot be corrected once the data is out.
    Result pipe = runShell(dir, lorv() + " -D in.wav -o - | cat > piped.wav");
    ASSERT_EQ(pipe.code, 0) << pipe.err;
    std::string expected = rawPcm(dir, "in.wav", "s24le");
    EXPECT_TRUE(rawPcm(dir, "out.wav", "s24le") == expected);
    EXPECT_TRUE(rawPcm(dir, "piped.wav", "s24le") == expected);
    // ffprobe prints the fields in its own order, not in the order requested, which is why the
    // rate comes first in the expected text.
    Result probe = runShell(dir, "ffprobe -v error -show_entries stream=channels,sample_rate -of csv=p=0 out.wav");
    EXPECT_EQ(probe.out, "96000,3\n");

    // Decodes create a missing output folder as encodes do.
    for (const char* mode : {"-D -d new/wav", "-D --caf -d new/caf"}) {
        SCOPED_TRACE(mode);
        // The output keeps the plain name in.wav here, because in another folder it does not
        // collide with the input.
        Result made = runLorv(dir, std::string(mode) + " in.wav");
        ASSERT_EQ(made.code, 0) << made.err;
    }
    EXPECT_TRUE(rawPcm(dir, "new/wav/in.wav", "s24le") == expected);
    EXPECT_TRUE(rawPcm(dir, "new/caf/in.caf", "s24le") == expected);

    // A reader that goes away is a write error, reported with a failure code.
    Result closed = runShell(dir, "{ " + lorv() + " -D in.wav -o -; echo $? > code.txt; } | head -c 100 > /dev/null");
    // Death by SIGPIPE would show as 141; 2 means that the program itself noticed the failed write
    // and ended with its error code.
    EXPECT_EQ(readText(dir.path() / "code.txt"), "2\n");
    EXPECT_NE(closed.err.find("ERROR: "), std::string::npos) << closed.err;
}

TEST(Decode, PeakMatchesSoxAndFullScale)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 44100 -c 2 -b 16", "synth 0.5 sine 440 vol 0.37");
    Result peak = runLorv(dir, "--peak in.wav");
    ASSERT_EQ(peak.code, 0) << peak.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(peak.err, m, std::regex(R"(Peak: ([0-9.e+-]+) \()"))) << peak.err;
    // sox writes its statistics to standard error, so they are redirected before grep can filter
    // them.
    Result sox = runShell(dir, "sox in.wav -n stat 2>&1 | grep 'Maximum amplitude'");
    std::smatch s;
    ASSERT_TRUE(std::regex_search(sox.out, s, std::regex(R"(([0-9.]+)\s*$)"))) << sox.out;
    // sox prints the amplitude with six decimals, so the tolerance has to leave room for its
    // rounding.
    EXPECT_NEAR(std::stod(m[1]), std::stod(s[1]), 1e-5);

    // Raw 16-bit input at full negative scale peaks at exactly 1; silence at 0.
    {
        // The inner block closes both streams, and so flushes them, before the program reads the
        // files.
        std::ofstream raw(dir.path() / "neg.raw", std::ios::binary);
        // The length is given because the data contains zero bytes. 00 80 is little-endian 0x8000,
        // or -32768, and divided by 32768 its magnitude is exactly 1.
        raw.write("\x00\x80\x00\x00", 4);
        std::ofstream quiet(dir.path() / "zero.raw", std::ios::binary);
        quiet.write("\x00\x00\x00\x00", 4);
    }
    Result full = runLorv(dir, "--peak --raw --raw-channels 1 neg.raw");
    EXPECT_NE(full.err.find("Peak: 1 (0dB)"), std::string::npos) << full.err;
    Result zero = runLorv(dir, "--peak --raw --raw-channels 1 zero.raw");
    // Silence has no finite level, as the logarithm of 0 is minus infinity; the text pins how that
    // is printed.
    EXPECT_NE(zero.err.find("Peak: 0 (-infdB)"), std::string::npos) << zero.err;
}

TEST(Decode, HugeGainsClipAndKeepSilenceSilent)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    {
        std::ofstream raw(dir.path() / "in.raw", std::ios::binary);
        raw.write("\x00\x00\x00\x40\x00\xC0", 6); // 0, +half, -half
    }
    // 400 dB is a finite factor; the others overflow it.
    for (const char* gain : {"400", "7000", "1e308"}) {
        // A gain of 400 dB is a factor of 10^20. 7000 dB would be 10^350, beyond the largest
        // double of about 1.8 x 10^308.
        SCOPED_TRACE(gain);
        std::string common = std::string("-D --raw --raw-channels 1 --gain ") + gain + " in.raw ";
        Result r = runLorv(dir, common + "-b 16 -o int.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        std::string pcm = rawPcm(dir, "int.wav", "s16le");
        ASSERT_EQ(pcm.size(), 6u);
        int16_t samples[3];
        std::memcpy(samples, pcm.data(), 6);
        // Zero times an infinite factor is NaN under IEEE rules, so this fails if the overflowed
        // gain is simply multiplied in.
        EXPECT_EQ(samples[0], 0);
        EXPECT_EQ(samples[1], 32767);
        EXPECT_EQ(samples[2], -32768);

        r = runLorv(dir, common + "-o float.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        std::string data = readText(dir.path() / "float.wav");
        ASSERT_GE(data.size(), 12u);
        float values[3];
        // Three mono floats take 12 bytes and are the last thing in the file, so they can be read
        // from its end without parsing the header.
        std::memcpy(values, data.data() + data.size() - 12, 12);
        EXPECT_EQ(values[0], 0.0f);
        // Float output is not clipped to the range of -1 to 1. The comparison accepts infinity but
        // fails on NaN.
        EXPECT_GT(values[1], 1.0f);
        EXPECT_LT(values[2], -1.0f);
    }
}

TEST(Batch, VerboseRunSaysWhyEachReaderDeclinedAnInput)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    std::ofstream(dir.path() / "text.mp3") << "not audio";
    Result quiet = runLorv(dir, "-D text.mp3");
    EXPECT_EQ(quiet.code, 2);
    // Without --verbose the same failure gives no reason per reader.
    EXPECT_EQ(quiet.err.find(" reader: "), std::string::npos) << quiet.err;

    Result r = runLorv(dir, "--verbose -D text.mp3");
    EXPECT_EQ(r.code, 2);
    const size_t error = r.err.find("ERROR: text.mp3: Not available input file format\n");
    ASSERT_NE(error, std::string::npos) << r.err;
    // Every reader of the chain that ran, in probe order, each with a reason of its own.
    size_t from = 0;
    for (const char* reader : {"WAV", "MP4", "toolbox audio file", "FLAC", "WavPack", "libsndfile"}) {
        SCOPED_TRACE(reader);
        // The leading newline ties the match to the start of a line, and searching on from the
        // previous hit makes the order of the readers part of the check.
        const size_t at = r.err.find(std::string("\n") + reader + " reader: ", from);
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_LT(at, error);
        const size_t end = r.err.find('\n', at + 1);
        // The reason starts two characters after the colon, so the line has to end at least two
        // characters later still: an empty or one-character reason fails.
        EXPECT_GT(end, r.err.find(": ", at) + 3) << "no reason given";
        from = at + 1;
    }
}

TEST(Batch, AnInputThatCannotBeOpenedStopsTheRunBeforeAnyOutput)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "a.wav", "-r 44100 -c 2 -b 16", "synth 0.1 sine 440");
    makeTone(dir, "b.wav", "-r 44100 -c 2 -b 16", "synth 0.1 sine 440");
    std::ofstream(dir.path() / "text.wav") << "not audio";
    struct Case {
        const char* third;
        const char* message;
    } cases[] = {{"missing.wav", "ERROR: "}, {"text.wav", "ERROR: text.wav: Not available input file format"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.third);
        // The bad input comes last, so the absence of a.aac and b.aac shows that all inputs are
        // opened before the first one is encoded.
        Result r = runLorv(dir, std::string("--adts a.wav b.wav ") + c.third);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.aac"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.aac"));
    }
    // Without the bad input both outputs are written, in argument order.
    Result good = runLorv(dir, "--adts b.wav a.wav");
    EXPECT_EQ(good.code, 0) << good.err;
    // Positions in the log stand for the order of processing, as each output name appears on a
    // line of its own.
    EXPECT_LT(good.err.find("\nb.aac\n"), good.err.find("\na.aac\n"));
    // Names reach standard error as UTF-8.
    std::filesystem::copy_file(dir.path() / "a.wav", dir.path() / "\xc3\xa9t\xc3\xa9.wav");
    // The bytes C3 A9 are é in UTF-8. A hex escape runs on over following hex digits, so these
    // literals work because t, the dot and the underscore are none.
    Result named = runLorv(dir, "-D \xc3\xa9t\xc3\xa9.wav");
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_NE(named.err.find("\n\xc3\xa9t\xc3\xa9_.wav\n"), std::string::npos) << named.err;
    Result sorted = runLorv(dir, "--sort-args --adts b.wav a.wav");
    EXPECT_EQ(sorted.code, 0) << sorted.err;
    EXPECT_LT(sorted.err.find("\na.aac\n"), sorted.err.find("\nb.aac\n"));
}

TEST(Batch, AnOutputNamingAnInputIsRefused)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 44100 -c 2 -b 16", "synth 0.1 sine 440");
    std::string before = readText(dir.path() / "in.wav");
    for (const char* mode : {"-D", "--adts", "-A --caf"}) {
        SCOPED_TRACE(mode);
        // ./in.wav and in.wav differ as text but name the same file, so comparing the strings as
        // given would miss the collision.
        Result r = runLorv(dir, std::string(mode) + " -o ./in.wav in.wav");
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("ERROR: ./in.wav: the output would overwrite an input"), std::string::npos) << r.err;
        EXPECT_TRUE(readText(dir.path() / "in.wav") == before);
    }
    // Without -o the output name steps aside.
    Result r = runLorv(dir, "-D in.wav");
    EXPECT_EQ(r.code, 0) << r.err;
    // The derived name would be that of the input, so an underscore is put before the extension.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "in_.wav"));
    EXPECT_TRUE(readText(dir.path() / "in.wav") == before);
}

TEST(Batch, StartEndAndDelayTrimOrPadTheInput)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 44100 -c 1 -b 16", "synth 2 sine 440 vol 0.5");
    struct Case {
        const char* options;
        // Expected length of the output, from 2 s or 88200 input frames. --delay 1 --end 0.5 gives
        // 44100 + 22050 = 66150, so the end is measured on the input and not on the padded output.
        int frames;
        // Frames of silence in front. A negative start pads just as a delay does: -1 adds 44100
        // frames.
        int silentFrames;
    } cases[] = {
        {"--start 0.5", 66150, 0},
        {"--end 1.5", 66150, 0},
        {"--start 0.5 --end 1", 22050, 0},
        {"--delay 1", 132300, 44100},
        {"--start -1", 132300, 44100},
        {"--delay 1 --end 0.5", 66150, 44100},
        {"--start 1000s --end 1100s", 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Result r = runLorv(dir, std::string("-D ") + c.options + " in.wav -o out.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        std::string pcm = rawPcm(dir, "out.wav", "s16le");
        ASSERT_EQ(pcm.size(), size_t(c.frames) * 2);
        const int16_t* samples = reinterpret_cast<const int16_t*>(pcm.data());
        int leadingZeros = 0;
        while (leadingZeros < c.frames && samples[leadingZeros] == 0)
            ++leadingZeros;
        // A 440 Hz sine starting at phase 0 has a zero sample at the start of its own.
        EXPECT_GE(leadingZeros, c.silentFrames);
        // The extra frame allows for a sine that starts at a zero. After --start 0.5 exactly 220
        // periods have passed, so that cut begins at a zero as well.
        EXPECT_LE(leadingZeros, c.silentFrames + 1);
    }
    // The last two cases mix sample counts with seconds: 1000s is about 0.023 s, past an end of
    // 0.01, and 44100s is 1 s, past 0.5.
    struct Bad {
        const char* options;
        const char* message;
    } bad[] = {
        {"--start x", "ERROR: Invalid time spec for --start"},
        {"--delay 1:x", "ERROR: Invalid time spec for --delay"},
        // An end before the start in mixed units is valid as a spec but gives no window.
        {"--start 1000s --end 0.01", "ERROR: --end must come after the start point.\n"},
        {"--start 44100s --end 0.5", "ERROR: --end must come after the start point.\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.options);
        Result r = runLorv(dir, std::string("-D ") + b.options + " in.wav -o bad.wav");
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    }
}

} // namespace

namespace {

TEST(Batch, ConcatJoinsTheInputsIntoOneOutput)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "a.wav", "-r 44100 -c 2 -b 16", "synth 0.25 sine 440");
    makeTone(dir, "b.wav", "-r 44100 -c 2 -b 16", "synth 0.5 sine 660");
    Result r = runLorv(dir, "-D --concat -o joined.wav a.wav b.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string joined = rawPcm(dir, "joined.wav", "s16le");
    // 11025 frames followed directly by 22050: padding or a gap at the seam would break the
    // equality.
    EXPECT_TRUE(joined == rawPcm(dir, "a.wav", "s16le") + rawPcm(dir, "b.wav", "s16le"));
    EXPECT_NE(r.err.find("\njoined.wav\n"), std::string::npos) << r.err;
}

TEST(Batch, InterruptFinishesTheCurrentOutputAndSkipsTheRest)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "b.wav", "-r 44100 -c 2 -b 16", "synth 0.1 sine 440");
    // A pipe delivers some audio, then stalls until the interrupt has arrived. The signal goes out
    // once the program has taken the audio (the marker "fed"), however long a busy machine took;
    // the program is a job of its own, so that the signal reaches it and not a shell.
    Result r = runShell(dir, "mkfifo feed.pcm && { { head -c 400000 /dev/zero; touch fed; " + testsupport::waitForFile("sent") + "; } > feed.pcm & } ; " +
                                 lorv() + " -D --raw feed.pcm b.wav & pid=$!; " + testsupport::interruptOnceMarked("fed"));
    // 130 is 128 plus 2, the number of SIGINT, the shell convention for an interrupted program.
    EXPECT_EQ(r.code, 130) << r.err;
    // All the bytes delivered before the interrupt are in the output, and it can be read as a
    // finished file.
    EXPECT_EQ(rawPcm(dir, "feed.wav", "s16le").size(), 400000u);
    // b.wav is itself an input, so the decode of the second file would have been written beside it
    // under another name.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b_.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.wav.wav"));
    EXPECT_EQ(r.err.find("\nb"), std::string::npos) << r.err;
}

TEST(Decode, CafOutputCarriesTheTags)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 48000 -c 2 -b 24", "synth 0.2 sine 440");
    std::ofstream(dir.path() / "comment.txt") << "from a file";
    Result r = runLorv(dir, "-D --caf --title 'Song Title' --tag-from-file cmt:comment.txt in.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    Result probe = runShell(dir, "ffprobe -v error -show_entries format_tags -of default=nw=1 in.caf");
    EXPECT_NE(probe.out.find("title=Song Title"), std::string::npos) << probe.out;
    // The short key cmt from the command line shows up in the CAF file as "comments".
    EXPECT_NE(probe.out.find("comments=from a file"), std::string::npos) << probe.out;
    EXPECT_TRUE(rawPcm(dir, "in.caf", "s24le") == rawPcm(dir, "in.wav", "s24le"));

    // A tag file that cannot be read is a warning only.
    Result missing = runLorv(dir, "-D --caf --tag-from-file cmt:none.txt in.wav -o other.caf");
    EXPECT_EQ(missing.code, 0) << missing.err;
    EXPECT_NE(missing.err.find("WARNING: "), std::string::npos) << missing.err;
}

TEST(Encode, StatFileHasOneLinePerPacket)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440");
    Result r = runLorv(dir, "--adts --stat in.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string stat = readText(dir.path() / "in.stat.txt");
    // Counts line ends, so the last packet's line must be terminated too.
    size_t lines = std::count(stat.begin(), stat.end(), '\n');
    Result packets = runShell(dir, "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 in.aac");
    EXPECT_EQ(std::to_string(lines) + "\n", packets.out);
}

} // namespace

namespace {

// The sound system writes what it plays into played.raw, through a configuration of ours.
Result play(const ScratchDir& dir, const std::string& arguments)
{
    // The default device becomes a file writer on top of a null device, so no sound card is
    // needed. The raw format adds no header, which lets the result be compared directly with
    // rawPcm.
    std::ofstream(dir.path() / "asound.conf") << "pcm.!default {\n  type file\n  slave { pcm { type null } }\n  file \""
                                              << dir.file("played.raw") << "\"\n  format \"raw\"\n}\n";
    return runShell(dir, "ALSA_CONFIG_PATH=asound.conf " + lorv() + " --play " + arguments);
}

TEST(Decode, PlaybackSendsTheSamplesInTheDeviceFormat)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe");
    ScratchDir dir;
    struct Case {
        const char* format;
        // The ffmpeg name of the same sample format, so the expected bytes are not converted.
        // 8-bit WAV samples are unsigned, hence u8.
        const char* pcm;
    } cases[] = {{"-b 16", "s16le"}, {"-b 24", "s24le"}, {"-b 8", "u8"}, {"-e floating-point -b 32", "f32le"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        makeTone(dir, "a.wav", std::string("-r 22050 -c 2 ") + c.format, "synth 0.3 sine 440 vol 0.5");
        makeTone(dir, "b.wav", std::string("-r 22050 -c 2 ") + c.format, "synth 0.2 sine 880 vol 0.5");
        // Two tracks of one format follow each other on the open device.
        Result r = play(dir, "a.wav b.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        // Both tracks back to back, so silence inserted between them or samples lost at the change
        // of track would show.
        std::string expected = rawPcm(dir, "a.wav", c.pcm) + rawPcm(dir, "b.wav", c.pcm);
        std::string played = readText(dir.path() / "played.raw");
        EXPECT_EQ(played.size(), expected.size());
        EXPECT_TRUE(played == expected);
    }
}

} // namespace

// Surround inputs whose codec fixes its own channel order (Vorbis, Opus, ALAC): a decode to WAV
// must hold each channel where ffmpeg's decode of the same file has it, and a WAVE mask that
// ffprobe reads back as the input's layout.

#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

struct Decoded {
    unsigned channels = 0;
    std::vector<float> samples;  // interleaved
};

std::string probe(const ScratchDir& dir, const std::string& name, const char* entry)
{
    Result r = runShell(dir, std::string("ffprobe -v error -select_streams a:0 -show_entries stream=") + entry +
                                 " -of csv=p=0 " + quote(name));
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, r.out.find_first_of("\r\n"));
}

// ffmpeg's decode of a file, in the file's own channel order and layout.
Decoded decodeWithFfmpeg(const ScratchDir& dir, const std::string& name)
{
    Decoded d;
    d.channels = unsigned(std::stoul(probe(dir, name, "channels")));
    const std::string raw = name + ".f32";
    Result r = runShell(dir, "ffmpeg -v error -y -i " + quote(name) + " -f f32le " + quote(raw));
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string bytes = readText(dir.path() / raw);
    d.samples.resize(bytes.size() / 4);
    std::memcpy(d.samples.data(), bytes.data(), d.samples.size() * 4);
    return d;
}

// Tones of distinct frequencies, one per channel, so that any two channels differ throughout.
std::string tonesInput(const std::string& layout, unsigned channels)
{
    std::string expr;
    for (unsigned c = 0; c < channels; ++c)
        expr += (c ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(200 + 150 * c) + "*t)";
    return "-f lavfi -i \"aevalsrc='" + expr + "':s=48000:d=1:c=" + layout + "\"";
}

struct Case {
    const char* codec;   // ffmpeg encoder and its options
    const char* file;    // the input made with it
    const char* layout;  // ffmpeg's name of the layout, as ffprobe reports it for a WAVE mask
    unsigned channels;
};

class CodecOrderedInput : public ::testing::TestWithParam<Case> {};

TEST_P(CodecOrderedInput, DecodeMatchesFfmpegChannelByChannel)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const Case& c = GetParam();
    ScratchDir dir;
    Result made = runShell(dir, "ffmpeg -v error -y " + tonesInput(c.layout, c.channels) + " -c:a " + c.codec + " " +
                                    c.file);
    ASSERT_EQ(made.code, 0) << made.err;

    Result r = runLorv(dir, std::string("-D ") + c.file + " -o out.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(probe(dir, "out.wav", "channel_layout"), c.layout);

    const Decoded theirs = decodeWithFfmpeg(dir, c.file);
    const Decoded ours = decodeWithFfmpeg(dir, "out.wav");
    ASSERT_EQ(ours.channels, c.channels);
    ASSERT_EQ(theirs.channels, c.channels);
    // ffmpeg's Vorbis decoder may end a block short of the stream's length; the frames both
    // hold are compared.
    const size_t frames = std::min(ours.samples.size(), theirs.samples.size()) / c.channels;
    ASSERT_GE(frames + 256, ours.samples.size() / c.channels);
    for (unsigned ch = 0; ch < c.channels; ++ch) {
        float worst = 0;
        for (size_t i = ch; i < frames * c.channels; i += c.channels)
            worst = std::max(worst, std::fabs(ours.samples[i] - theirs.samples[i]));
        // The decoders differ by rounding only; a channel out of place differs by the tones.
        EXPECT_LT(worst, 1e-4f) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Decode, CodecOrderedInput,
                         ::testing::Values(Case{"libvorbis", "in.ogg", "5.1", 6},
                                           Case{"libvorbis", "in.ogg", "6.1", 7},
                                           Case{"libvorbis", "in.ogg", "7.1", 8},
                                           Case{"libopus", "in.opus", "5.1", 6},
                                           Case{"libopus", "in.opus", "7.1", 8},
                                           Case{"alac", "in.caf", "5.1", 6},
                                           Case{"alac", "in.caf", "6.1(back)", 7},
                                           Case{"alac", "in.caf", "7.1(wide)", 8},
                                           Case{"alac", "in.m4a", "5.1", 6}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = std::string(info.param.file).substr(3) + "_" + info.param.codec +
                                                "_" + std::to_string(info.param.channels);
                             return name;
                         });

} // namespace

// A FLAC file of more than two channels that names no channel mask is in the order the format
// assigns to its channel count: its decode and its encode carry that layout.
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;

TEST(FlacChannelLayout, FilesWithoutAMaskGetTheFormatsAssignment)
{
    for (const char* tool : {"sox", "flac", "metaflac", "ffprobe"})
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is needed";
    ScratchDir dir;
    struct Case {
        int channels;
        const char* layout;  // as ffprobe names the mask
    } cases[] = {{3, "3.0"}, {4, "quad"}, {6, "5.1"}, {7, "6.1"}, {8, "7.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::string n = std::to_string(c.channels);
        Result made = runShell(dir, "sox -n -r 48000 -c " + n + " -b 16 in.wav synth 0.5 sine 440 vol 0.5 && "
                                    "flac -s -f --channel-map=none in.wav -o in.flac && "
                                    "metaflac --remove-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK in.flac");
        ASSERT_EQ(made.code, 0) << made.err;
        Result r = runLorv(dir, "-D in.flac -o out.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        Result probe = runShell(dir, "ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 out.wav");
        EXPECT_EQ(probe.out, std::string(c.layout) + "\n") << probe.err;
    }
    // The encoder lays a 5.1 file out as 5.1.
    Result made = runShell(dir, "sox -n -r 48000 -c 6 -b 16 in.wav synth 0.5 sine 440 vol 0.5 && "
                                "flac -s -f --channel-map=none in.wav -o in.flac");
    ASSERT_EQ(made.code, 0) << made.err;
    Result r = runLorv(dir, "in.flac -o out.m4a");
    ASSERT_EQ(r.code, 0) << r.err;
    Result probe = runShell(dir, "ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 out.m4a");
    EXPECT_EQ(probe.out, "5.1\n") << probe.err;
}

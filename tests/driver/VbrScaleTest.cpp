// The true-VBR quality scale: a lower quality never gives a larger file on ordinary material.
#include "tests/driver/GeneratedAudio.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

TEST(VbrScale, FileSizeNeverFallsAsTheQualityRises)
{
    REQUIRE_TOOLS("sox");
    ScratchDir dir;
    struct Material {
        const char* name;
        const char* format;
        const char* effects;
    } materials[] = {
        {"pink.wav", "-r 44100 -c 2 -b 16", "synth 4 pinknoise vol 0.5"},
        {"music.wav", "-r 44100 -c 2 -b 16",
         "synth 4 pluck 110 pluck 277 pluck 440 sine 659 sine 200:2000 tremolo 5 40 vol 0.4"},
        {"music32.wav", "-r 32000 -c 1 -b 16", "synth 4 pluck 110 pluck 277 sine 659 sine 200:2000 vol 0.4"},
        {"pink51.wav", "-r 48000 -c 6 -b 16", "synth 4 pinknoise vol 0.3"},
    };
    // The edges of each band of the scale and both ends.
    const int qualities[] = {0, 27, 28, 45, 46, 63, 64, 81, 82, 127};
    for (const Material& m : materials) {
        SCOPED_TRACE(m.name);
        makeTone(dir, m.name, m.format, m.effects);
        // Sizes are compared within one material only, so the reference starts again at 0, which
        // the first quality cannot fall below.
        uintmax_t previous = 0;
        int previousQuality = -1;
        for (int q : qualities) {
            Result r = runLorv(dir, "--silent -V " + std::to_string(q) + " " + m.name + " -o out.m4a");
            // Each run writes the same out.m4a, so a failed run has to end the test before the
            // file of an earlier quality is measured in its place.
            ASSERT_EQ(r.code, 0) << r.err;
            const uintmax_t size = std::filesystem::file_size(dir.path() / "out.m4a");
            // Equal sizes pass, so neighbouring values such as 27 and 28 may give the same size;
            // only a drop fails.
            EXPECT_GE(size, previous) << "-V " << q << " against -V " << previousQuality;
            previous = size;
            previousQuality = q;
        }
    }
}

#include "dsp/FirStaging.h"
#include "tests/support/MemorySource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using testsupport::makeSource;

namespace {

// Behaves like a FIR filter of the library with a delay: takes at most three frames a call,
// writes nothing until four frames are held back, and gives them out once its input ends.
struct DelayingFilter {
    unsigned channels;
    std::deque<float> held;

    void operator()(const float* in, float* out, unsigned* consumed, unsigned* written)
    {
        const bool ending = *consumed == 0;
        *consumed = std::min(*consumed, 3u);
        held.insert(held.end(), in, in + *consumed * channels);
        const size_t frames = held.size() / channels;
        const size_t ready = ending ? frames : frames > 4 ? frames - 4 : 0;
        *written = unsigned(std::min<size_t>(*written, ready));
        std::copy_n(held.begin(), *written * channels, out);
        held.erase(held.begin(), held.begin() + *written * channels);
    }
};

} // namespace

TEST(FirStagingTest, EveryFrameReachesTheFilterOnceInOrderWhateverItTakesPerCall)
{
    const unsigned channels = 2;
    std::vector<float> ramp(23 * channels);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i);
    auto src = makeSource<float>(channels, 32, true, ramp);

    FirStaging staging(channels);
    DelayingFilter filter{channels, {}};
    std::vector<float> seen, out, block(5 * channels);
    unsigned written;
    do {
        written = staging.feed(
            src.get(), 5,
            [&](const float* in, unsigned* consumed, unsigned* produced) {
                filter(in, block.data(), consumed, produced);
            },
            [&](std::span<const float> read) { seen.insert(seen.end(), read.begin(), read.end()); });
        // A read either writes a frame or has reached the end.
        EXPECT_TRUE(written > 0 || src->getPosition() == src->length());
        out.insert(out.end(), block.begin(), block.begin() + written * channels);
    } while (written > 0);

    EXPECT_EQ(seen, ramp);
    EXPECT_EQ(out, ramp);
}

/*
 * Checks that ChannelMapper reorders interleaved samples by a list of 1-based channel numbers and
 * reports matching speaker labels. A memory source holding numbered samples feeds the mapper, and
 * its output is compared with a plain reference permutation computed here. One table covers
 * channel counts from two to ten together with the ways labels are chosen. Separate tests cover
 * other sample widths and the constructor's refusals.
 */
#include "dsp/ChannelMapper.h"
#include "tests/support/MemorySource.h"

#include <gtest/gtest.h>

using testsupport::makeSource;
using testsupport::readAll;

namespace {

// Three frames of n channels: sample value = 100 * frame + channel.
template <typename T> std::vector<T> numbered(unsigned channels)
{
    // The values make a misplaced sample traceable: 102 can only be channel 2 of frame 1, as long
    // as there are fewer than 100 channels.
    std::vector<T> v;
    for (unsigned f = 0; f < 3; ++f)
        for (unsigned c = 0; c < channels; ++c)
            v.push_back(T(100 * f + c));
    return v;
}

// Reference result for the mapper. Each output slot names the 1-based input channel it takes,
// hence the minus one: order {3, 1, 2} turns the frame 100, 101, 102 into 102, 100, 101. The order
// must not be empty, since its size divides the sample count.
template <typename T>
std::vector<T> permuted(const std::vector<T>& in, const std::vector<uint32_t>& order)
{
    std::vector<T> out;
    for (size_t f = 0; f < in.size() / order.size(); ++f)
        for (uint32_t o : order)
            out.push_back(in[f * order.size() + o - 1]);
    return out;
}

struct MapperCase {
    const char* name;
    std::vector<uint32_t> order;
    uint32_t mask;
    uint32_t tag;
    ChannelLabels upstreamLabels;
    ChannelLabels expectedLabels; // empty: none
};

// GoogleTest finds this overload by argument lookup and prints the case name on failure instead of
// the raw bytes of the struct.
void PrintTo(const MapperCase& c, std::ostream* os) { *os << c.name; }

class ChannelMapperTable : public ::testing::TestWithParam<MapperCase> {};

TEST_P(ChannelMapperTable, PermutesSamplesAndStatesLabels)
{
    const MapperCase& c = GetParam();
    const unsigned n = unsigned(c.order.size());
    auto in = numbered<int32_t>(n);
    auto src = makeSource<int32_t>(n, 24, false, in, c.upstreamLabels);
    ChannelMapper mapper(src, c.order, c.mask, c.tag);
    EXPECT_EQ(readAll<int32_t>(mapper, 2), permuted(in, c.order));
    const ChannelLabels* labels = mapper.getChannels();
    if (c.expectedLabels.empty()) {
        EXPECT_EQ(labels, nullptr);
    } else {
        // A fatal check, because the next line dereferences the pointer.
        ASSERT_NE(labels, nullptr);
        EXPECT_EQ(*labels, c.expectedLabels);
    }
    EXPECT_EQ(mapper.getSampleFormat().mBitsPerChannel, 24u);
}

// The names become test name suffixes, so they must be unique and hold just letters, digits or
// underscores. In relabelByMask the mask 0x7 replaces the upstream labels with 1, 2, 3. In
// byLayoutTag the tag states the output labels itself, so they are 3, 1, 2 and not the upstream
// labels reordered.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelMapperTable,
    ::testing::Values(
        MapperCase{"identity", {1, 2}, 0, 0, {1, 2}, {1, 2}},
        MapperCase{"swap", {2, 1}, 0, 0, {1, 2}, {2, 1}},
        MapperCase{"relabelByMask", {1, 2, 3}, 0x7, 0, {33, 34, 9}, {1, 2, 3}},
        MapperCase{"noLabels", {3, 1, 2}, 0, 0, {}, {}},
        MapperCase{"byLayoutTag", {2, 3, 1}, 0, kAudioChannelLayoutTag_MPEG_3_0_B, {1, 2, 3}, {3, 1, 2}},
        MapperCase{"fourChannels", {4, 1, 3, 2}, 0, 0, {}, {}},
        MapperCase{"fiveChannels", {3, 1, 2, 5, 4}, 0, 0, {}, {}},
        MapperCase{"surround51", {3, 1, 2, 5, 6, 4}, 0, 0, {}, {}},
        MapperCase{"sevenChannels", {7, 1, 2, 3, 4, 5, 6}, 0, 0, {}, {}},
        MapperCase{"surround71", {3, 1, 2, 7, 8, 5, 6, 4}, 0, 0, {}, {}},
        MapperCase{"tenChannels", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0, 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelMapper, PermutesEveryContainerWidthAsBitPatterns)
{
    const std::vector<uint32_t> order{3, 1, 2};
    {
        auto in = numbered<uint16_t>(3);
        in[0] = 0xFC00; // half-float -inf: moved, not converted
        ChannelMapper m(makeSource<uint16_t>(3, 16, true, in), order, 0, 0);
        EXPECT_EQ(readAll<uint16_t>(m), permuted(in, order));
    }
    {
        // 1e-300 lies below the float32 range, so a detour through single precision would turn it
        // into zero and fail the comparison.
        std::vector<double> in{0.5, -0.25, 1e-300, 1, 2, 3};
        ChannelMapper m(makeSource<double>(3, 64, true, in), order, 0, 0);
        EXPECT_EQ(readAll<double>(m), permuted(in, order));
    }
}

// The refusals come from the constructor, before any sample is read. The exception types differ: a
// bad channel number raises out_of_range, an unsupported width or tag raises runtime_error.
TEST(ChannelMapper, RefusesWhatItCannotPermute)
{
    // Labels asked of an upstream channel that does not exist.
    auto src = makeSource<int32_t>(2, 16, false, numbered<int32_t>(2), {1, 2});
    EXPECT_THROW(ChannelMapper(src, {3, 1}, 0, 0), std::out_of_range);
    // A container width without a permuter (24-bit float in 3 bytes cannot occur in the chain).
    auto odd = std::make_shared<testsupport::MemorySource>(
        AudioStreamBasicDescription{44100, kAudioFormatLinearPCM, 9, 6, 1, 6, 2, 24, 0},
        std::vector<uint8_t>(12));
    EXPECT_THROW(ChannelMapper(odd, {2, 1}, 0, 0), std::runtime_error);
    // An unknown layout tag.
    EXPECT_THROW(ChannelMapper(src, {1, 2}, 0, 0xFFFF0002), std::runtime_error);
}

} // namespace

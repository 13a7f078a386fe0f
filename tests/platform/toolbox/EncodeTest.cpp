// Packet counts, priming and trailing frames of the AAC encoders: the stream holds exactly 2112
// priming frames (core units), the input, and the fewest trailing frames that fill the last packet.
#include "tests/platform/toolbox/ToolboxTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace toolboxtest;

namespace {

struct CountCase {
    AudioFormatID format;
    UInt32 inputFrames;
};

class PacketCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(PacketCounts, PrimingAndTrailingFramesFillWholePackets)
{
    registerHighEfficiencyEncoder();
    const CountCase c = GetParam();
    const bool he = c.format == kAudioFormatMPEG4AAC_HE;
    EncodeResult e = encode(c.format, 44100, 2, noise(size_t(c.inputFrames) * 2, 0.3f));
    ASSERT_EQ(e.status, 0);
    const UInt64 core = he ? (c.inputFrames + 1) / 2 : c.inputFrames;
    const UInt64 packets = core ? (2112 + core + 1023) / 1024 : 0;
    EXPECT_EQ(e.packets.size(), packets);
    EXPECT_EQ(e.prime.leadingFrames, 2112u);
    EXPECT_EQ(e.prime.trailingFrames, packets ? packets * 1024 - 2112 - core : 0);
    EXPECT_TRUE(e.descriptionsValid);
    for (const auto& p : e.packets) {
        EXPECT_GT(p.size(), 0u);
        EXPECT_LE(p.size(), e.maxPacketSize);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PacketCounts,
    ::testing::Values(CountCase{kAudioFormatMPEG4AAC, 0}, CountCase{kAudioFormatMPEG4AAC, 1},
                      CountCase{kAudioFormatMPEG4AAC, 1023}, CountCase{kAudioFormatMPEG4AAC, 1024},
                      CountCase{kAudioFormatMPEG4AAC, 1025}, CountCase{kAudioFormatMPEG4AAC, 960},
                      CountCase{kAudioFormatMPEG4AAC, 44100}, CountCase{kAudioFormatMPEG4AAC_HE, 0},
                      CountCase{kAudioFormatMPEG4AAC_HE, 1}, CountCase{kAudioFormatMPEG4AAC_HE, 2047},
                      CountCase{kAudioFormatMPEG4AAC_HE, 2048}, CountCase{kAudioFormatMPEG4AAC_HE, 2049},
                      CountCase{kAudioFormatMPEG4AAC_HE, 44100}),
    [](const ::testing::TestParamInfo<CountCase>& info) {
        return std::string(info.param.format == kAudioFormatMPEG4AAC ? "LC_" : "HE_") +
               std::to_string(info.param.inputFrames) + "frames";
    });

TEST(Encode, TrailingFramesAreZeroUntilTheInputEnds)
{
    AudioStreamBasicDescription in = floatFormat(44100, 1), out = aacFormat(kAudioFormatMPEG4AAC, 44100, 1);
    AudioConverterRef c;
    ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
    AudioConverterPrimeInfo prime{1, 1};
    UInt32 size = sizeof prime;
    ASSERT_EQ(AudioConverterGetProperty(c, kAudioConverterPrimeInfo, &size, &prime), 0);
    EXPECT_EQ(prime.leadingFrames, 2112u);
    EXPECT_EQ(prime.trailingFrames, 0u);
    AudioConverterDispose(c);
}

TEST(Encode, InputProcedureFailureIsPassedThrough)
{
    AudioStreamBasicDescription in = floatFormat(44100, 2), out = aacFormat(kAudioFormatMPEG4AAC, 44100, 2);
    AudioConverterRef c;
    ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
    auto failing = [](AudioConverterRef, UInt32*, AudioBufferList*, AudioStreamPacketDescription**, void*) -> OSStatus {
        return -36;
    };
    std::vector<uint8_t> buffer(4096);
    AudioBufferList list{1, {{2, UInt32(buffer.size()), buffer.data()}}};
    AudioStreamPacketDescription desc;
    UInt32 packets = 1;
    EXPECT_EQ(AudioConverterFillComplexBuffer(c, failing, nullptr, &packets, &list, &desc), -36);
    EXPECT_EQ(packets, 0u);
    AudioConverterDispose(c);
}

TEST(Encode, TooSmallOutputBufferIsRefused)
{
    AudioStreamBasicDescription in = floatFormat(44100, 2), out = aacFormat(kAudioFormatMPEG4AAC, 44100, 2);
    AudioConverterRef c;
    ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
    std::vector<float> samples = noise(8192, 0.5f);
    auto proc = [](AudioConverterRef, UInt32* n, AudioBufferList* l, AudioStreamPacketDescription**, void* u) -> OSStatus {
        l->mBuffers[0].mData = u;
        l->mBuffers[0].mDataByteSize = *n * 8;
        return 0;
    };
    uint8_t tiny[4];
    AudioBufferList list{1, {{2, sizeof tiny, tiny}}};
    AudioStreamPacketDescription desc;
    UInt32 packets = 1;
    EXPECT_NE(AudioConverterFillComplexBuffer(c, proc, samples.data(), &packets, &list, &desc), 0);
    EXPECT_EQ(packets, 0u);
    AudioConverterDispose(c);
}

// Converters on different threads share nothing: concurrent encodes give the packets of a lone one.
TEST(Encode, ConcurrentEncodesMatchASingleOne)
{
    registerHighEfficiencyEncoder();
    const std::vector<float> input = noise(44100 * 2, 0.4f, 7);
    for (AudioFormatID format : {kAudioFormatMPEG4AAC, kAudioFormatMPEG4AAC_HE}) {
        const EncodeResult reference = encode(format, 44100, 2, input);
        ASSERT_EQ(reference.status, 0);
        std::vector<EncodeResult> results(4);
        std::vector<std::thread> threads;
        for (auto& r : results)
            threads.emplace_back([&r, &input, format] { r = encode(format, 44100, 2, input); });
        for (auto& t : threads)
            t.join();
        for (const auto& r : results) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.packets, reference.packets);
        }
    }
}

} // namespace

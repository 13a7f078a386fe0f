// Packet counts, priming and trailing frames of the AAC encoders: the stream holds exactly 2112
// priming frames (core units), the input, and the fewest trailing frames that fill the last packet.
#include "tests/platform/toolbox/ToolboxTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace toolboxtest;

namespace {

// Encodes generated noise to AAC and HE-AAC and compares the results with computed counts or with
// the packets of another encode. Some tests use the encode() helper and inspect the EncodeResult
// it returns; others drive a converter by hand to reach failing calls, integer input and reset. By
// hand the order is AudioConverterNew, then AudioConverterFillComplexBuffer, repeated until it
// returns no packets where a whole stream is wanted, then AudioConverterDispose. An input
// procedure finds its data through the user pointer, and the read position belongs to the test,
// not to the converter.
struct CountCase {
    AudioFormatID format;
    // Frames per channel at the input rate; for HE the core gets half as many, rounded up.
    UInt32 inputFrames;
};

class PacketCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(PacketCounts, PrimingAndTrailingFramesFillWholePackets)
{
    registerHighEfficiencyEncoder();
    const CountCase c = GetParam();
    const bool he = c.format == kAudioFormatMPEG4AAC_HE;
    // Samples are interleaved stereo, so the noise holds two values for each frame.
    EncodeResult e = encode(c.format, 44100, 2, noise(size_t(c.inputFrames) * 2, 0.3f));
    ASSERT_EQ(e.status, 0);
    // An odd HE input still needs a core frame for its last sample: 2047 and 2048 input frames
    // both give 1024 core frames, 2049 gives 1025.
    const UInt64 core = he ? (c.inputFrames + 1) / 2 : c.inputFrames;
    // Rounds priming plus input up to whole packets of 1024. One frame gives (2112 + 1 + 1023) /
    // 1024 = 3 packets; 960 frames give 3072, which is exactly 3. Empty input must give no packets
    // at all, not packets of bare priming.
    const UInt64 packets = core ? (2112 + core + 1023) / 1024 : 0;
    EXPECT_EQ(e.packets.size(), packets);
    EXPECT_EQ(e.prime.leadingFrames, 2112u);
    // For one frame this is 3072 - 2112 - 1 = 959, and for 960 frames it is 0. The check for zero
    // packets keeps the unsigned subtraction from wrapping below zero.
    EXPECT_EQ(e.prime.trailingFrames, packets ? packets * 1024 - 2112 - core : 0);
    EXPECT_TRUE(e.descriptionsValid);
    for (const auto& p : e.packets) {
        EXPECT_GT(p.size(), 0u);
        EXPECT_LE(p.size(), e.maxPacketSize);
    }
}

// The lengths lie on both sides of packet limits: 960 LC frames fill three packets exactly, while
// 1023 to 1025 need a fourth. The HE lengths around 2048 do the same for the rounding to core
// frames.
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
        // Test names may hold only letters, digits and underscores and must differ within the
        // suite, so format and length together form the name, as in LC_960frames.
        return std::string(info.param.format == kAudioFormatMPEG4AAC ? "LC_" : "HE_") +
               std::to_string(info.param.inputFrames) + "frames";
    });

TEST(Encode, TrailingFramesAreZeroUntilTheInputEnds)
{
    AudioStreamBasicDescription in = floatFormat(44100, 1), out = aacFormat(kAudioFormatMPEG4AAC, 44100, 1);
    AudioConverterRef c;
    ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
    // Both fields start at 1, so the zero read below for the trailing frames must have been
    // written by the converter.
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
    // Fails without setting the packet count or the buffers, so the converter has only the status
    // to go by. The lambda captures nothing, which lets it convert to the plain function pointer
    // the call takes.
    auto failing = [](AudioConverterRef, UInt32*, AudioBufferList*, AudioStreamPacketDescription**, void*) -> OSStatus {
        return -36;
    };
    std::vector<uint8_t> buffer(4096);
    AudioBufferList list{1, {{2, UInt32(buffer.size()), buffer.data()}}};
    AudioStreamPacketDescription desc;
    UInt32 packets = 1;
    EXPECT_EQ(AudioConverterFillComplexBuffer(c, failing, nullptr, &packets, &list, &desc), -36);
    // The count went in as 1; a failed call must not leave it claiming a packet.
    EXPECT_EQ(packets, 0u);
    AudioConverterDispose(c);
}

TEST(Encode, TooSmallOutputBufferIsRefused)
{
    AudioStreamBasicDescription in = floatFormat(44100, 2), out = aacFormat(kAudioFormatMPEG4AAC, 44100, 2);
    AudioConverterRef c;
    ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
    std::vector<float> samples = noise(8192, 0.5f);
    // Points at the start of the same samples on each call and never reports an end, so the
    // failure comes from the output side. A frame is 8 bytes: two channels of 4-byte floats.
    auto proc = [](AudioConverterRef, UInt32* n, AudioBufferList* l, AudioStreamPacketDescription**, void* u) -> OSStatus {
        l->mBuffers[0].mData = u;
        l->mBuffers[0].mDataByteSize = *n * 8;
        return 0;
    };
    uint8_t tiny[4];
    AudioBufferList list{1, {{2, sizeof tiny, tiny}}};
    AudioStreamPacketDescription desc;
    UInt32 packets = 1;
    // Only the refusal is fixed here, not which status it carries.
    EXPECT_NE(AudioConverterFillComplexBuffer(c, proc, samples.data(), &packets, &list, &desc), 0);
    EXPECT_EQ(packets, 0u);
    AudioConverterDispose(c);
}

// Integer input reaches the encoder as the same samples as float input of equal value.
TEST(Encode, IntegerInputEncodesLikeFloatInput)
{
    const size_t frames = 5000;
    std::vector<int32_t> ints(frames * 2);
    std::vector<float> floats(frames * 2);
    uint32_t x = 12345;
    for (size_t i = 0; i < ints.size(); ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined and the same on
        // each run.
        x = x * 1664525u + 1013904223u;
        // The halving keeps values within -16384 to 16383, and the shift is done on an unsigned
        // value. A 16-bit 16384 becomes 8192, then 0x20000000.
        ints[i] = int32_t(uint32_t(int16_t(x >> 16) / 2) << 16);  // 16-bit values, left-justified
        // The low 16 bits are zero, so the conversion to float is exact: 0x20000000 / 2^31 is
        // 0.25. Without that exactness the packets could not be compared byte for byte.
        floats[i] = float(ints[i]) / 2147483648.0f;
    }
    const EncodeResult reference = encode(kAudioFormatMPEG4AAC, 44100, 2, floats);
    // Declares 24 valid bits at the top of 4-byte containers, 8 bytes a stereo frame. The samples
    // use only the upper 16 bits, so nothing is lost below the valid ones.
    AudioStreamBasicDescription in{44100, kAudioFormatLinearPCM,
                                   kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh, 8, 1, 8, 2, 24, 0};
    AudioStreamBasicDescription out = aacFormat(kAudioFormatMPEG4AAC, 44100, 2);
    AudioConverterRef c;
    ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
    struct Feed {
        std::vector<int32_t>* samples;
        size_t at = 0;
    } feed{&ints};
    // Hands over at most the frames left and moves the position by the same number, so the
    // subtraction cannot go below zero. Once the samples are used up it returns 0 frames with
    // status 0, which is how the end of the input is told.
    auto proc = [](AudioConverterRef, UInt32* n, AudioBufferList* l, AudioStreamPacketDescription**, void* u) -> OSStatus {
        auto* f = static_cast<Feed*>(u);
        *n = UInt32(std::min<size_t>(*n, f->samples->size() / 2 - f->at));
        l->mBuffers[0].mData = f->samples->data() + 2 * f->at;
        l->mBuffers[0].mDataByteSize = *n * 8;
        f->at += *n;
        return 0;
    };
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        // The list is built anew on each pass because the call replaces the byte size with what it
        // wrote; the next call needs the full capacity again.
        AudioBufferList list{1, {{2, UInt32(buffer.size()), buffer.data()}}};
        AudioStreamPacketDescription desc;
        UInt32 n = 1;
        ASSERT_EQ(AudioConverterFillComplexBuffer(c, proc, &feed, &n, &list, &desc), 0);
        if (n == 0)
            break;
        // With one packet asked for per call the packet starts at the front of the buffer, so its
        // size alone marks it out.
        packets.emplace_back(buffer.begin(), buffer.begin() + desc.mDataByteSize);
    }
    AudioConverterDispose(c);
    EXPECT_EQ(packets, reference.packets);
}

// Once packets are out the configuration is fixed; a reset starts a new, identical stream.
TEST(Encode, SettingsAreFixedOnceEncodingStartsAndResetStartsOver)
{
    const std::vector<float> input = noise(3000 * 2, 0.3f, 9);
    const EncodeResult reference = encode(kAudioFormatMPEG4AAC, 44100, 2, input);
    AudioStreamBasicDescription in = floatFormat(44100, 2), out = aacFormat(kAudioFormatMPEG4AAC, 44100, 2);
    AudioConverterRef c;
    ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
    struct Feed {
        const std::vector<float>* samples;
        size_t at = 0;
    } feed{&input};
    auto proc = [](AudioConverterRef, UInt32* n, AudioBufferList* l, AudioStreamPacketDescription**, void* u) -> OSStatus {
        auto* f = static_cast<Feed*>(u);
        *n = UInt32(std::min<size_t>(*n, f->samples->size() / 2 - f->at));
        l->mBuffers[0].mData = const_cast<float*>(f->samples->data() + 2 * f->at);
        l->mBuffers[0].mDataByteSize = *n * 8;
        f->at += *n;
        return 0;
    };
    // Drains the converter from wherever feed stands and returns the packets. A failing status
    // also ends the loop, so an error shows up as a packet list that differs from the reference.
    auto run = [&] {
        std::vector<std::vector<uint8_t>> packets;
        std::vector<uint8_t> buffer(4096);
        for (;;) {
            AudioBufferList list{1, {{2, UInt32(buffer.size()), buffer.data()}}};
            AudioStreamPacketDescription desc;
            UInt32 n = 1;
            if (AudioConverterFillComplexBuffer(c, proc, &feed, &n, &list, &desc) || n == 0)
                break;
            packets.emplace_back(buffer.begin(), buffer.begin() + desc.mDataByteSize);
        }
        return packets;
    };
    EXPECT_EQ(run(), reference.packets);
    UInt32 rate = 96000;
    // The first run has already reached its end, yet the bit rate stays locked until the reset.
    EXPECT_EQ(AudioConverterSetProperty(c, kAudioConverterEncodeBitRate, sizeof rate, &rate), OSStatus(fourcc("nope")));
    ASSERT_EQ(AudioConverterReset(c), 0);
    // The reset clears the converter, but the read position is the test's own. Left at the end, it
    // would make the second run see empty input.
    feed.at = 0;
    EXPECT_EQ(run(), reference.packets);
    AudioConverterDispose(c);
}

// Asking for many packets at once gives the same stream, laid out back to back.
TEST(Encode, ManyPacketsPerCallGiveTheSameStream)
{
    registerHighEfficiencyEncoder();
    const std::vector<float> input = noise(20000 * 2, 0.3f, 4);
    for (AudioFormatID format : {kAudioFormatMPEG4AAC, kAudioFormatMPEG4AAC_HE}) {
        const EncodeResult one = encode(format, 48000, 2, input);
        // The empty argument is the setup hook, and 7 is the number of packets asked for per call.
        // The 20000 frames make 22 LC packets or 12 HE packets, neither a multiple of 7, so the
        // last filled call is a partial one.
        const EncodeResult many = encode(format, 48000, 2, input, {}, 7);
        ASSERT_EQ(many.status, 0);
        EXPECT_TRUE(many.descriptionsValid);
        EXPECT_EQ(many.packets, one.packets);
        EXPECT_EQ(many.prime.trailingFrames, one.prime.trailingFrames);
    }
}

// Converters on different threads share nothing: concurrent encodes give the packets of a lone one.
TEST(Encode, ConcurrentEncodesMatchASingleOne)
{
    registerHighEfficiencyEncoder();
    const std::vector<float> input = noise(44100 * 2, 0.4f, 7);
    for (AudioFormatID format : {kAudioFormatMPEG4AAC, kAudioFormatMPEG4AAC_HE}) {
        const EncodeResult reference = encode(format, 44100, 2, input);
        // A failed ASSERT leaves the test at once, so it stands before the threads start:
        // destroying a std::thread that has not been joined ends the program.
        ASSERT_EQ(reference.status, 0);
        // Sized in full before the threads start, so the references they hold stay valid and each
        // thread writes only its own element.
        std::vector<EncodeResult> results(4);
        std::vector<std::thread> threads;
        for (auto& r : results)
            threads.emplace_back([&r, &input, format] { r = encode(format, 44100, 2, input); });
        // The results may be read only after the joins, which also keep input alive for as long as
        // the threads use it.
        for (auto& t : threads)
            t.join();
        for (const auto& r : results) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.packets, reference.packets);
        }
    }
}

} // namespace

// PCM to PCM at one rate: every input layout the converters accept arrives as the right values.
#include "tests/platform/toolbox/ToolboxTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace toolboxtest;

namespace {

// Sends small hand-written sample arrays through a PCM converter and compares the output exactly.
// A test describes its layouts with pcm() and puts the bytes in a Source; convert() creates the
// converter, lets giveOnce() hand over the Source, checks counts and sizes, and returns the
// samples. The given flag links the calls: once it is set, giveOnce() reports the end of the
// input, including for the extra call convert() makes afterwards.
struct Source {
    std::vector<std::vector<uint8_t>> buffers;  // one, or one per channel
    // Frames, not samples: with one buffer per channel, each buffer holds this many samples.
    UInt32 frames;
    bool given = false;
};

// Passes the whole input in the first call and 0 frames with status 0 after that. There is no read
// position, so frames beyond the count asked for would not be offered again; the frame count
// checked in convert() would show such a loss.
OSStatus giveOnce(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list, AudioStreamPacketDescription**,
                  void* user)
{
    auto* s = static_cast<Source*>(user);
    if (s->given) {
        *ioPackets = 0;
        return 0;
    }
    s->given = true;
    *ioPackets = std::min(*ioPackets, s->frames);
    // Interleaved input fills one entry and separate channels fill one entry each. The pointers
    // lead into the Source, which must outlive the fill call; convert() holds it as its own
    // parameter.
    for (size_t i = 0; i < s->buffers.size(); ++i) {
        list->mBuffers[i].mData = s->buffers[i].data();
        list->mBuffers[i].mDataByteSize = UInt32(s->buffers[i].size());
    }
    return 0;
}

// Converts the whole source and returns exactly its frames as interleaved samples of T, which must
// match the output layout. It uses EXPECT throughout, since a fatal ASSERT cannot be used in a
// function that returns a value.
template <class T>
std::vector<T> convert(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out, Source source)
{
    AudioConverterRef c;
    EXPECT_EQ(AudioConverterNew(&in, &out, &c), 0);
    // The 8 spare elements make room for the two extra frames asked for below, at up to four
    // channels.
    std::vector<T> result(source.frames * out.mChannelsPerFrame + 8);
    AudioBufferList list{1, {{out.mChannelsPerFrame, UInt32(result.size() * sizeof(T)), result.data()}}};
    // Asking for more than exists makes the converter meet the end of the input within this call.
    // With 2 source frames it is asked for 4 and must report 2.
    UInt32 frames = source.frames + 2;
    EXPECT_EQ(AudioConverterFillComplexBuffer(c, giveOnce, &source, &frames, &list, nullptr), 0);
    EXPECT_EQ(frames, source.frames);
    // The byte size went in as the capacity and must come back as the bytes written, not counting
    // the spare room.
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, source.frames * out.mBytesPerFrame);
    // Drops the spare elements so that callers can compare whole vectors.
    result.resize(source.frames * out.mChannelsPerFrame);
    // After the end the converter keeps answering 0.
    UInt32 more = 4;
    list.mBuffers[0].mDataByteSize = 64;
    EXPECT_EQ(AudioConverterFillComplexBuffer(c, giveOnce, &source, &more, &list, nullptr), 0);
    EXPECT_EQ(more, 0u);
    AudioConverterDispose(c);
    return result;
}

// Describes interleaved PCM with one frame per packet: bytes is the container size of a sample and
// bits the valid part of it. Two channels of 2 bytes give 4 bytes a frame. Separate channel
// buffers need the byte counts corrected afterwards.
AudioStreamBasicDescription pcm(UInt32 flags, UInt32 bytes, UInt32 bits, UInt32 channels)
{
    return {44100, kAudioFormatLinearPCM, flags, bytes * channels, 1, bytes * channels, channels, bits, 0};
}

// Packed means the valid bits fill the container, so the cases with fewer valid bits than
// container bits leave it out.
const UInt32 kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
const UInt32 kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;

// An integer with b valid bits is divided by 2^(b-1), and unsigned bytes are first shifted down by
// 128: 0xC0 gives (192 - 128) / 128 = 0.5. In the low-aligned 20-bit case the sign is bit 19, so
// 0x000FFFFF is -1 and becomes -1/524288.
TEST(PcmConversion, IntegersBecomeFullScaleFloats)
{
    struct Case {
        const char* name;
        AudioStreamBasicDescription in;
        std::vector<uint8_t> bytes;  // two frames, mono
        float first, second;
    } cases[] = {
        {"int16 little-endian", pcm(kInt, 2, 16, 1), {0x00, 0x40, 0x00, 0x80}, 0.5f, -1.0f},
        {"int16 big-endian", pcm(kInt | kAudioFormatFlagIsBigEndian, 2, 16, 1), {0x40, 0x00, 0xC0, 0x00}, 0.5f, -0.5f},
        {"int24 packed", pcm(kInt, 3, 24, 1), {0x00, 0x00, 0x40, 0x00, 0x00, 0xE0}, 0.5f, -0.25f},
        {"int24 big-endian", pcm(kInt | kAudioFormatFlagIsBigEndian, 3, 24, 1), {0x20, 0, 0, 0xFF, 0xFF, 0xFF},
         0.25f, -1.0f / 8388608},
        {"uint8", pcm(kAudioFormatFlagIsPacked, 1, 8, 1), {0xC0, 0x00}, 0.5f, -1.0f},
        {"int32 with 24 valid bits, high", pcm(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh, 4, 24, 1),
         {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xC0}, 0.5f, -0.5f},
        {"int32 with 20 valid bits, low", pcm(kAudioFormatFlagIsSignedInteger, 4, 20, 1),
         {0x00, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0x0F, 0x00}, 0.5f, -1.0f / 524288},
        {"float64", pcm(kFloat, 8, 64, 1), {0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, 0.5f, -1.0f},
    };
    for (const Case& k : cases) {
        auto out = convert<float>(k.in, pcm(kFloat, 4, 32, 1), Source{{k.bytes}, 2});
        // Fatal, because the two lines below index the result.
        ASSERT_EQ(out.size(), 2u) << k.name;
        // Exact comparison works because the expected values are powers of two or their negatives,
        // which float holds without rounding.
        EXPECT_EQ(out[0], k.first) << k.name;
        EXPECT_EQ(out[1], k.second) << k.name;
    }
}

// The valid bits must end up at the top of the 32-bit result with zeros below. High-aligned input
// is masked: 0x7FFF1234 with 16 valid bits becomes 0x7FFF0000. Low-aligned input is shifted up:
// 0xABC7FFFF with 20 valid bits moves by 12 to 0x7FFFF000, which also drops the noise above.
TEST(PcmConversion, IntegersWidenToThirtyTwoBitsWithTheBitsBelowTheValidOnesCleared)
{
    const UInt32 kHigh = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh;
    struct Case {
        const char* name;
        AudioStreamBasicDescription in;
        std::vector<uint32_t> words;  // containers, mono (16-bit ones use the low half)
        std::vector<int32_t> expected;
    } cases[] = {
        {"16 valid bits high in 32, noise below", pcm(kHigh, 4, 16, 1), {0x7FFF1234, 0x8000FFFF, 0xFFFF0001},
         {0x7FFF0000, int32_t(0x80000000), int32_t(0xFFFF0000)}},
        {"24 valid bits high in 32", pcm(kHigh, 4, 24, 1), {0x123456FF, 0xFFFFFF80, 0x00000100},
         {0x12345600, int32_t(0xFFFFFF00), 0x00000100}},
        {"20 valid bits low in 32, noise above", pcm(kAudioFormatFlagIsSignedInteger, 4, 20, 1),
         {0xABC7FFFF, 0x00080000, 0x000FFFFF}, {0x7FFFF000, int32_t(0x80000000), int32_t(0xFFFFF000)}},
        {"int16", pcm(kInt, 2, 16, 1), {0x7FFF, 0x8000, 0xFFFF}, {0x7FFF0000, int32_t(0x80000000), int32_t(0xFFFF0000)}},
        {"12 valid bits high in 16", pcm(kHigh, 2, 12, 1), {0x7FFF, 0x800F, 0xFFF0},
         {0x7FF00000, int32_t(0x80000000), int32_t(0xFFF00000)}},
    };
    for (const Case& k : cases) {
        const UInt32 width = k.in.mBytesPerFrame;
        // Words are cut into bytes lowest first, the order of a layout without the big-endian
        // flag. At width 2, 0x7FFF becomes FF 7F and the upper half of the word is left out.
        std::vector<uint8_t> bytes;
        // Long enough for any vector loop and its tail.
        for (int repeat = 0; repeat < 7; ++repeat)
            for (uint32_t w : k.words)
                for (UInt32 b = 0; b < width; ++b)
                    bytes.push_back(uint8_t(w >> (8 * b)));
        std::vector<int32_t> expected;
        for (int repeat = 0; repeat < 7; ++repeat)
            expected.insert(expected.end(), k.expected.begin(), k.expected.end());
        // The input is mono, so the number of expected samples is also the number of frames: three
        // words repeated seven times make 21.
        auto out = convert<int32_t>(k.in, pcm(kInt, 4, 32, 1), Source{{bytes}, UInt32(expected.size())});
        EXPECT_EQ(out, expected) << k.name;
    }
}

TEST(PcmConversion, FloatToInt16RoundsAndClips)
{
    // Long enough for both the vector and the scalar path.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values are scaled by 32768 and rounded to the nearest integer: 1.01/65536 gives 0.505 and so
    // 1, -0.99/65536 gives -0.495 and so 0, and 3/65536 gives 1.5 and so 2. 0.99999 rounds up to
    // 32768 and must be clipped to 32767. The values of 1e10 are far outside even a 32-bit integer
    // after scaling, and NaN is expected as 32767.
    std::vector<float> in = {0.5f, -0.5f, 1.5f, -2.0f, 1.0f / 65536 * 1.01f, -1.0f / 65536 * 0.99f, 1e10f, -1e10f,
                             nan, 3.0f / 65536, 0.99999f, -1.0f};
    std::vector<int16_t> expected = {16384, -16384, 32767, -32768, 1, 0, 32767, -32768, 32767, 2, 32767, -32768};
    in.insert(in.end(), in.begin(), in.end());
    expected.insert(expected.end(), expected.begin(), expected.end());
    std::vector<uint8_t> bytes(in.size() * 4);
    std::memcpy(bytes.data(), in.data(), bytes.size());
    auto out = convert<int16_t>(pcm(kFloat, 4, 32, 1), pcm(kInt, 2, 16, 1), Source{{bytes}, UInt32(in.size())});
    EXPECT_EQ(out, expected);
}

TEST(PcmConversion, SeparateChannelBuffersAreInterleaved)
{
    AudioStreamBasicDescription in = pcm(kInt | kAudioFormatFlagIsNonInterleaved, 2, 16, 2);
    // With separate buffers a frame is counted within one channel's buffer, so it is 2 bytes and
    // not the 4 that pcm() worked out for two channels.
    in.mBytesPerFrame = in.mBytesPerPacket = 2;
    // Left holds 1, 2, 3 and right holds -1, -2, -3, so swapped channels or a lost sign would show
    // in the result.
    std::vector<uint8_t> left = {1, 0, 2, 0, 3, 0}, right = {0xFF, 0xFF, 0xFE, 0xFF, 0xFD, 0xFF};
    auto out = convert<int32_t>(in, pcm(kInt, 4, 32, 2), Source{{left, right}, 3});
    EXPECT_EQ(out, (std::vector<int32_t>{1 << 16, -1 << 16, 2 << 16, -2 << 16, 3 << 16, -3 << 16}));
}

TEST(PcmConversion, UnsupportedLayoutsAreRefused)
{
    AudioConverterRef c;
    const AudioStreamBasicDescription f = pcm(kFloat, 4, 32, 2);
    // The one-channel layout is valid in itself; it is refused only because the source has two
    // channels.
    AudioStreamBasicDescription halfFloat = pcm(kFloat, 2, 16, 2), wideInt = pcm(kInt, 8, 64, 2),
                                 fewerChannels = pcm(kFloat, 4, 32, 1);
    for (auto* out : {&halfFloat, &wideInt, &fewerChannels})
        EXPECT_EQ(AudioConverterNew(&f, out, &c), OSStatus(fourcc("fmt?")));
    // The two unsupported sample sizes are tried as input as well, so both directions must refuse
    // them.
    for (auto* in : {&halfFloat, &wideInt})
        EXPECT_EQ(AudioConverterNew(in, &f, &c), OSStatus(fourcc("fmt?")));
}

} // namespace

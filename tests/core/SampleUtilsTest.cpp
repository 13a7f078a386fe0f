/*
 * Checks the helpers that carry samples through the pipeline, with values worked out by hand or by
 * the compiler's own half-precision type. The path starts at pipelineFormat(), which describes a
 * layout; BlockSource then serves bytes in a layout, and readSamplesAsFloat() and
 * readSamplesAsDouble() turn them into numbers where integer full scale is 1.0, with a scratch
 * buffer the caller owns. pack() and unpack() change the byte width of samples, and BitWriter
 * appends bit fields to a byte buffer.
 */
#include "core/BitWriter.h"
#include "core/SampleUtils.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> b)
{
    return std::vector<uint8_t>(b.begin(), b.end());
}

// Returns an empty text when nothing is thrown. Only std::runtime_error and its subclasses are
// caught, so another exception type fails the test.
std::string errorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// A source that hands out a fixed block of bytes in a given format.
class BlockSource : public ISource {
public:
    BlockSource(AudioStreamBasicDescription asbd, std::vector<uint8_t> data)
        : m_asbd(asbd), m_data(std::move(data))
    {
    }
    uint64_t length() override { return m_data.size() / m_asbd.mBytesPerFrame; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return nullptr; }
    uint64_t getPosition() override { return m_pos; }
    size_t readSamples(void* buffer, size_t nframes) override
    {
        // m_pos never passes length(), so the subtraction cannot wrap, and at the end n is 0.
        size_t n = std::min<size_t>(nframes, length() - m_pos);
        std::memcpy(buffer, m_data.data() + m_pos * m_asbd.mBytesPerFrame,
                    n * m_asbd.mBytesPerFrame);
        m_pos += n;
        return n;
    }

private:
    AudioStreamBasicDescription m_asbd;
    std::vector<uint8_t> m_data;
    uint64_t m_pos = 0;
};

// Copies the values as they lie in memory, in the byte order of the machine, as a source in native
// format would deliver them.
template <typename T>
std::vector<uint8_t> raw(std::initializer_list<T> values)
{
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

} // namespace

TEST(PipelineFormat, FillsEveryFieldOfEachLayout)
{
    // Samples that fill their container are packed (8); narrower ones are aligned high (16)
    // instead. 24-bit float therefore has 1 + 16 = 17 and 16-bit integer 4 + 16 = 20. Half floats
    // take 2 bytes each, so two channels give 4 per frame.
    struct Case {
        unsigned bits;
        bool isFloat;
        uint32_t flags, bytesPerFrame;
    } cases[] = {{16, false, 20, 8}, {24, false, 20, 8}, {32, false, 12, 8}, {32, true, 9, 8},
                 {64, true, 9, 16},  {16, true, 9, 4},   {24, true, 17, 8}};
    for (const auto& c : cases) {
        auto asbd = util::pipelineFormat(44100, 2, c.bits, c.isFloat);
        EXPECT_EQ(asbd.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(asbd.mFormatFlags, c.flags) << c.bits;
        EXPECT_EQ(asbd.mBytesPerFrame, c.bytesPerFrame);
        EXPECT_EQ(asbd.mBytesPerPacket, c.bytesPerFrame);
        EXPECT_EQ(asbd.mFramesPerPacket, 1u);
        EXPECT_EQ(asbd.mBitsPerChannel, c.bits);
        EXPECT_EQ(asbd.mReserved, 0u);
    }
}

TEST(PackUnpack, EveryWidthPair)
{
    // Two 32-bit containers: 0x44332211 and 0x88776655.
    const std::vector<uint8_t> wide = bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    struct Case {
        unsigned to;
        std::vector<uint8_t> packed;
    } cases[] = {
        {4, wide},
        {3, bytes({0x22, 0x33, 0x44, 0x66, 0x77, 0x88})},
        {2, bytes({0x33, 0x44, 0x77, 0x88})},
        {1, bytes({0x44, 0x88})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        std::vector<uint8_t> buf = wide;
        // n goes in as a byte count and comes back as the new one: 8 bytes in 4-byte containers
        // become 6 at width 3. The low byte of each container is dropped, since samples sit at the
        // top.
        size_t n = buf.size();
        util::pack(buf.data(), &n, 4, c.to);
        ASSERT_EQ(n, c.packed.size());
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), c.packed);
        // Unpacking restores the containers with the dropped low bytes zero.
        std::vector<uint8_t> back(8, 0xEE);
        // m starts as the packed byte count and ends as that of the containers. The 0xEE fill
        // shows that the low bytes are written as zero, not left alone.
        size_t m = n;
        util::unpack(c.packed.data(), back.data(), &m, c.to, 4);
        EXPECT_EQ(m, 8u);
        for (unsigned s = 0; s < 2; ++s)
            for (unsigned b = 0; b < 4; ++b)
                EXPECT_EQ(back[s * 4 + b], b < 4 - c.to ? 0 : wide[s * 4 + b]);
    }
    // A partial trailing sample is ignored: 7 bytes of 3-byte samples are two samples.
    std::vector<uint8_t> seven = bytes({1, 2, 3, 4, 5, 6, 7}), out(8);
    size_t n = 7;
    util::unpack(seven.data(), out.data(), &n, 3, 4);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(out, bytes({0, 1, 2, 3, 0, 4, 5, 6}));
    // Equal widths of any size copy.
    n = 7;
    util::unpack(seven.data(), out.data(), &n, 8, 8);
    EXPECT_EQ(n, 7u);

    uint8_t buf[16] = {};
    size_t m = 16;
    // These width pairs are refused with an exception: packing from 2 or 8 bytes, and unpacking
    // into a narrower width.
    EXPECT_EQ(errorText([&] { util::pack(buf, &m, 2, 1); }), "util::pack(): BUG");
    EXPECT_EQ(errorText([&] { util::pack(buf, &m, 8, 4); }), "util::pack(): BUG");
    EXPECT_EQ(errorText([&] { util::unpack(buf, buf + 8, &m, 4, 2); }), "util::unpack(): BUG");
    EXPECT_EQ(errorText([&] { util::unpack(buf, buf + 8, &m, 8, 4); }), "util::unpack(): BUG");
}

TEST(HalfPrecision, EveryPatternIsExact)
{
    for (uint32_t h = 0; h < 65536; ++h) {
        float ours = halfToFloat(uint16_t(h));
        // All exponent bits set with a zero fraction is infinity, which goes to the other branch.
        // For the NaN 0x7C01 the expected bits are 0x7F800000 | (1 << 13) = 0x7F802000.
        bool nan = ((h >> 10) & 0x1F) == 31 && (h & 0x3FF);
        if (nan) {
            // NaNs keep their sign and payload bits (the hardware conversion would quiet them).
            uint32_t expected = (uint32_t(h & 0x8000) << 16) | 0x7F800000u | ((h & 0x3FF) << 13);
            ASSERT_EQ(std::bit_cast<uint32_t>(ours), expected) << h;
        } else {
            float reference = float(std::bit_cast<_Float16>(uint16_t(h)));
            // Compares bits because == would take -0.0 for 0.0.
            ASSERT_EQ(std::bit_cast<uint32_t>(ours), std::bit_cast<uint32_t>(reference)) << h;
        }
    }
    EXPECT_EQ(halfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(halfToFloat(0xC000), -2.0f);
    EXPECT_EQ(halfToFloat(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
}

TEST(ReadSamplesAs, EveryPipelineLayout)
{
    struct Case {
        const char* name;
        AudioStreamBasicDescription asbd;
        std::vector<uint8_t> data;
        // Integers are divided by 2^31 whatever their width, as they fill the top of a 32-bit
        // container: 16-bit -1 is stored as -0x10000 and gives -1 / 32768. 0x7FFFFF80 has 24
        // significant bits, so even a float holds it exactly.
        std::vector<double> expected; // exact in float and double
    } cases[] = {
        {"int8 in 32", util::pipelineFormat(8000, 2, 8, false),
         raw<int32_t>({int32_t(0x80000000), 0x7F000000}), {-1.0, 127.0 / 128}},
        {"int16 in 32", util::pipelineFormat(8000, 1, 16, false),
         raw<int32_t>({0x40000000, -0x10000}), {0.5, -1.0 / 32768}},
        {"int24 in 32", util::pipelineFormat(8000, 1, 24, false), raw<int32_t>({0x100, 0}),
         {1.0 / 8388608, 0.0}},
        {"int32", util::pipelineFormat(8000, 1, 32, false),
         raw<int32_t>({0x7FFFFF80, -0x40000000}), {0x7FFFFF80 / 2147483648.0, -0.5}},
        {"float32", util::pipelineFormat(8000, 2, 32, true), raw<float>({0.25f, -1.5f}),
         {0.25, -1.5}},
        {"float24", util::pipelineFormat(8000, 1, 24, true), raw<float>({0.75f, 2.0f}),
         {0.75, 2.0}},
        {"float64", util::pipelineFormat(8000, 1, 64, true), raw<double>({0.125, -3.0}),
         {0.125, -3.0}},
        {"half", util::pipelineFormat(8000, 2, 16, true), raw<uint16_t>({0x3C00, 0xB800}),
         {1.0, -0.5}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> scratch;
        BlockSource fs(c.asbd, c.data);
        // Four extra values show a write past the end. The request for 64 frames is larger than
        // the buffer, so only the frames the source really has may be written.
        std::vector<float> f(c.expected.size() + 4, 99.0f);
        size_t frames = readSamplesAsFloat(&fs, &scratch, f.data(), 64);
        EXPECT_EQ(frames * c.asbd.mChannelsPerFrame, c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(f[i], float(c.expected[i])) << i;
        EXPECT_EQ(f[c.expected.size()], 99.0f) << "nothing written past the frames read";

        BlockSource ds(c.asbd, c.data);
        std::vector<double> d(c.expected.size(), 99.0);
        frames = readSamplesAsDouble(&ds, &scratch, d.data(), 64);
        EXPECT_EQ(frames * c.asbd.mChannelsPerFrame, c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(d[i], c.expected[i]) << i;

        // At the end both return 0 and write nothing.
        EXPECT_EQ(readSamplesAsFloat(&fs, &scratch, f.data(), 64), 0u);
        EXPECT_EQ(readSamplesAsDouble(&ds, &scratch, d.data(), 64), 0u);
    }
    // Doubles are rounded to the nearest single.
    BlockSource rounding(util::pipelineFormat(8000, 1, 64, true), raw<double>({1.0 + 1e-9}));
    std::vector<uint8_t> scratch;
    float f = 0;
    readSamplesAsFloat(&rounding, &scratch, &f, 1);
    EXPECT_EQ(f, 1.0f);
}

TEST(ReadSamplesAs, ScratchIsReusedAcrossCalls)
{
    // 2048 stereo frames, enough for the 512 + 256 + 512 read below.
    std::vector<int32_t> samples(4096, 0x100000);
    BlockSource src(util::pipelineFormat(48000, 2, 16, false),
                    std::vector<uint8_t>(reinterpret_cast<uint8_t*>(samples.data()),
                                         reinterpret_cast<uint8_t*>(samples.data() + 4096)));
    std::vector<uint8_t> scratch;
    std::vector<float> out(1024);
    readSamplesAsFloat(&src, &scratch, out.data(), 512);
    const uint8_t* first = scratch.data();
    size_t capacity = scratch.capacity();
    // A smaller read and then one of the first size: neither may move or reallocate the scratch
    // buffer, which keeps repeated reads free of allocation.
    readSamplesAsFloat(&src, &scratch, out.data(), 256);
    readSamplesAsFloat(&src, &scratch, out.data(), 512);
    EXPECT_EQ(scratch.data(), first);
    EXPECT_EQ(scratch.capacity(), capacity);
    EXPECT_GE(scratch.size(), 512u * 8);
}

TEST(ReadSamplesAs, UnsupportedWidthsThrow)
{
    // Starts from the regular layouts and shrinks the frame, so that the samples are 3-byte floats
    // and 2-byte integers, widths the readers refuse.
    AudioStreamBasicDescription float24packed = util::pipelineFormat(8000, 1, 24, true);
    float24packed.mBytesPerFrame = float24packed.mBytesPerPacket = 3;
    AudioStreamBasicDescription int16packed = util::pipelineFormat(8000, 1, 16, false);
    int16packed.mBytesPerFrame = int16packed.mBytesPerPacket = 2;
    for (const auto& asbd : {float24packed, int16packed}) {
        BlockSource src(asbd, std::vector<uint8_t>(12));
        std::vector<uint8_t> scratch;
        float f[4];
        double d[4];
        EXPECT_EQ(errorText([&] { readSamplesAsFloat(&src, &scratch, f, 4); }),
                  "readSamplesAsFloat(): BUG");
        EXPECT_EQ(errorText([&] { readSamplesAsDouble(&src, &scratch, d, 4); }),
                  "readSamplesAsFloat(): BUG");
    }
}

TEST(BitWriter, WritesMostSignificantBitsFirst)
{
    BitWriter w;
    w.put(0x5, 3);
    // 101 followed by 11111 is 10111111, or 0xBF. The byte is full, yet no empty one is appended
    // until more bits come.
    w.put(0x1F, 5);
    EXPECT_EQ(w.m_buffer, bytes({0xBF}));
    w.put(1, 1);
    EXPECT_EQ(w.m_buffer, bytes({0xBF, 0x80}));
    EXPECT_EQ(w.m_bitPos, 1u);
    w.put(0xFFFF, 0);
    EXPECT_EQ(w.m_buffer.size(), 2u);
    // One bit is already used in the last byte, so the 32 bits straddle five: the pending 1
    // followed by 0x89ABCDEF reads C4 D5 E6 F7 and a final 1, stored as 0x80.
    w.put(0x89ABCDEF, 32);
    EXPECT_EQ(w.m_buffer, bytes({0xBF, 0xC4, 0xD5, 0xE6, 0xF7, 0x80}));
    EXPECT_EQ(w.m_bytePos, 5u);
    EXPECT_EQ(w.m_bitPos, 1u);
    // Only the low nbits of value count.
    BitWriter v;
    v.put(0xFFFFFFF0, 4);
    v.put(0, 4);
    EXPECT_EQ(v.m_buffer, bytes({0x00}));
}

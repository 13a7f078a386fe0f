// The decoder's frames in the library's output layout, for each sample format the TAK decoder
// produces; the real files at hand are all 16-bit, so the other widths are checked here.
#include "platform/tak/PcmPacking.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One frame to pack and the bytes it must become. left and right need the same length, since
// makeFrame takes the sample count from left and indexes both.
struct PackCase {
    const char* name;
    AVSampleFormat format;
    // Says how samples are stored, while bits says how many of those bits count: 24-bit sound sits
    // in 32-bit slots.
    int bits;
    int bytes;                    // the expected output width
    std::vector<int32_t> left;    // channel samples as the decoder holds them
    std::vector<int32_t> right;
    std::vector<uint8_t> expected; // interleaved output
};

// A two-channel frame of the given format holding the samples.
AVFrame* makeFrame(const PackCase& c)
{
    // The caller owns the frame and must release it with av_frame_free.
    AVFrame* frame = av_frame_alloc();
    frame->format = c.format;
    frame->nb_samples = int(c.left.size());
    av_channel_layout_default(&frame->ch_layout, 2);
    // Format, sample count and channel layout must be set before this call, which computes the
    // buffer size from them.
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    const int width = av_get_bytes_per_sample(c.format);
    const bool planar = av_sample_fmt_is_planar(c.format);
    for (size_t i = 0; i < c.left.size(); ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const int32_t value = ch == 0 ? c.left[i] : c.right[i];
            // Planar frames have one plane per channel; interleaved ones share plane 0, where
            // sample i of channel ch is at slot 2 * i + ch.
            uint8_t* slot = planar ? frame->extended_data[ch] + i * size_t(width)
                                   : frame->extended_data[0] + (2 * i + size_t(ch)) * size_t(width);
            if (width == 1)
                *slot = uint8_t(value);
            else if (width == 2)
                *reinterpret_cast<int16_t*>(slot) = int16_t(value);
            else
                *reinterpret_cast<int32_t*>(slot) = value;
        }
    }
    return frame;
}

} // namespace

TEST(PcmPacking, EachDecoderFormatBecomesInterleavedLittleEndian)
{
    // For 32-bit slots the lowest byte is dropped and the other three are written low byte first:
    // 0x12345600 becomes 56 34 12, and -256, which is 0xFFFFFF00, becomes FF FF FF. The 20-bit
    // sample 0x00123000 is cut the same way, giving 30 12 00.
    const std::vector<PackCase> cases{
        {"8-bit planar stays unsigned", AV_SAMPLE_FMT_U8P, 8, 1, {0x00, 0xFF}, {0x80, 0x7F}, {0x00, 0x80, 0xFF, 0x7F}},
        {"16-bit planar", AV_SAMPLE_FMT_S16P, 16, 2, {0x1234, -2}, {-32768, 1}, {0x34, 0x12, 0x00, 0x80, 0xFE, 0xFF, 0x01, 0x00}},
        {"16-bit interleaved", AV_SAMPLE_FMT_S16, 16, 2, {7}, {-7}, {0x07, 0x00, 0xF9, 0xFF}},
        {"24-bit in the high bits of 32", AV_SAMPLE_FMT_S32P, 24, 3, {0x12345600, int32_t(0x80000000)}, {-256, 0x7FFFFF00},
         {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}},
        {"20 bits take three bytes", AV_SAMPLE_FMT_S32P, 20, 3, {0x00123000}, {0}, {0x30, 0x12, 0x00, 0, 0, 0}},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked first, as packFrame is then given this width and the output buffer is sized for
        // it.
        ASSERT_EQ(takdeco::outputSampleBytes(c.format, c.bits), c.bytes);
        AVFrame* frame = makeFrame(c);
        // One extra byte with a known value shows whether packing runs past the end of the frame.
        std::vector<uint8_t> out(c.expected.size() + 1, 0xEE);
        takdeco::packFrame(*frame, 2, c.bytes, out.data());
        EXPECT_EQ(out.back(), 0xEE) << "wrote past the frame";
        out.pop_back();
        EXPECT_EQ(out, c.expected);
        av_frame_free(&frame);
    }
}

TEST(PcmPacking, FormatsTheDecoderDoesNotProduceAreRefused)
{
    // Zero stands for refusal: floating-point samples, more bits than the 16-bit slot holds, and
    // no bits at all.
    EXPECT_EQ(takdeco::outputSampleBytes(AV_SAMPLE_FMT_FLTP, 16), 0);
    EXPECT_EQ(takdeco::outputSampleBytes(AV_SAMPLE_FMT_S16P, 24), 0);
    EXPECT_EQ(takdeco::outputSampleBytes(AV_SAMPLE_FMT_U8P, 0), 0);
}

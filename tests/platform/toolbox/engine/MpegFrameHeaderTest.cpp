// The one MPEG audio frame header parser of the toolbox, which its decoder and its file parser
// share: frame lengths and durations of each version and layer, and the headers it refuses.
#include "platform/toolbox/engine/MpegFrameHeader.h"

#include <gtest/gtest.h>

namespace {

struct HeaderCase {
    const char* name;
    uint8_t bytes[4];
    unsigned version, layer, sampleRate, channels, bitRate, samples, frameBytes;
};

TEST(MpegFrameHeader, LengthsAndDurationsOfEachVersionAndLayer)
{
    const HeaderCase cases[] = {
        {"mpeg1_layer3_128k_44k_padded", {0xFF, 0xFB, 0x92, 0x00}, 1, 3, 44100, 2, 128000, 1152, 418},
        {"mpeg1_layer3_320k_48k_mono", {0xFF, 0xFB, 0xE4, 0xC0}, 1, 3, 48000, 1, 320000, 1152, 960},
        {"mpeg2_layer3_64k_22k", {0xFF, 0xF3, 0x80, 0x00}, 2, 3, 22050, 2, 64000, 576, 208},
        {"mpeg25_layer3_8k_8k", {0xFF, 0xE3, 0x18, 0xC0}, 25, 3, 8000, 1, 8000, 576, 72},
        {"mpeg1_layer2_192k_48k", {0xFF, 0xFD, 0xA4, 0x00}, 1, 2, 48000, 2, 192000, 1152, 576},
        {"mpeg2_layer2_160k_24k", {0xFF, 0xF5, 0xE4, 0x00}, 2, 2, 24000, 2, 160000, 1152, 960},
        {"mpeg1_layer1_32k_32k", {0xFF, 0xFF, 0x18, 0x00}, 1, 1, 32000, 2, 32000, 384, 48},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        toolbox::MpegFrameHeader h;
        ASSERT_TRUE(toolbox::parseMpegFrameHeader(c.bytes, 4, &h));
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.sampleRate, c.sampleRate);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.bitRate, c.bitRate);
        EXPECT_EQ(h.samples, c.samples);
        EXPECT_EQ(h.frameBytes, c.frameBytes);
    }
}

TEST(MpegFrameHeader, RefusesWhatGivesNoFrameLength)
{
    const uint8_t refused[][4] = {
        {0xFF, 0xFB, 0x02, 0x00},  // free format
        {0xFF, 0xFB, 0xF0, 0x00},  // bit-rate index 15
        {0xFF, 0xFB, 0x9C, 0x00},  // reserved rate
        {0xFF, 0xEB, 0x90, 0x00},  // reserved version
        {0xFF, 0xF9, 0x90, 0x00},  // reserved layer
        {0xFE, 0xFB, 0x90, 0x00},  // no sync
    };
    for (const auto& bytes : refused) {
        toolbox::MpegFrameHeader h;
        EXPECT_FALSE(toolbox::parseMpegFrameHeader(bytes, 4, &h)) << std::hex << int(bytes[1]) << ' ' << int(bytes[2]);
    }
    const uint8_t good[4] = {0xFF, 0xFB, 0x90, 0x00};
    toolbox::MpegFrameHeader h;
    EXPECT_FALSE(toolbox::parseMpegFrameHeader(good, 3, &h));
}

// Frames of one stream share the fixed fields whatever their bit rate and padding.
TEST(MpegFrameHeader, FixedFieldsIgnoreBitRateAndPadding)
{
    const uint8_t a[4] = {0xFF, 0xFB, 0x90, 0x00}, b[4] = {0xFF, 0xFB, 0xE2, 0xC0}, c[4] = {0xFF, 0xFB, 0x94, 0x00};
    toolbox::MpegFrameHeader ha, hb, hc;
    ASSERT_TRUE(toolbox::parseMpegFrameHeader(a, 4, &ha) && toolbox::parseMpegFrameHeader(b, 4, &hb) &&
                toolbox::parseMpegFrameHeader(c, 4, &hc));
    EXPECT_EQ(ha.fixed, hb.fixed);
    EXPECT_NE(ha.fixed, hc.fixed);  // 48 kHz
}

} // namespace

/*
 * Tests the FLAC packet decoder without a container reader. A native file from the flac tool is
 * cut by split into a cookie and single frames, PacketList hands these out one at a time, and the
 * decoder's output is compared with ffmpeg's samples of the source WAV. The cookie has to be set
 * before decoding, and the feeder must outlive the decoder that pulls from it.
 */
#include "input/FLACPacketDecoder.h"

#include "tests/input/DecoderTestSupport.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

using namespace dectest;
using namespace testsupport;

namespace {

// A native FLAC file cut into its metadata (the 'dfLa' payload) and its frames (the packets).
struct SplitFLAC {
    std::vector<uint8_t> cookie;
    std::vector<std::vector<uint8_t>> packets;
};

// The checksum of FLAC frame headers: polynomial 0x07, start value 0, highest bit first. The
// single byte 0x01 is shifted up to 0x80 in seven steps, and the eighth turns it into 0x07.
uint8_t crc8(const uint8_t* p, size_t n)
{
    uint8_t crc = 0;
    while (n--) {
        crc ^= *p++;
        for (int i = 0; i < 8; ++i)
            crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Frames of a fixed-block-size stream of fewer than 128 frames at a rate of the header's table:
// a sync code, the frame number in one byte, an optional 8- or 16-bit block size, and the CRC-8.
bool isFrameHeader(const std::vector<uint8_t>& f, size_t p, unsigned number)
{
    // Eight bytes are the most a check can touch: five fixed ones, up to two of block size, and
    // the CRC. The byte 0xF8 completes the sync code for fixed block sizes.
    if (p + 8 > f.size() || f[p] != 0xFF || f[p + 1] != 0xF8 || f[p + 4] != number)
        return false;
    const unsigned code = f[p + 2] >> 4;
    // Code 6 puts one extra byte before the CRC and code 7 puts two; other codes add none here.
    const size_t length = 5 + (code == 6 ? 1 : code == 7 ? 2 : 0);
    return crc8(&f[p], length) == f[p + length];
}

SplitFLAC split(const std::vector<uint8_t>& f)
{
    SplitFLAC out;
    // Skips the "fLaC" marker.
    size_t p = 4;
    for (bool last = false; !last;) {
        last = f[p] & 0x80;
        // A block is a 4-byte header, whose last three bytes hold the length in big-endian order,
        // plus its body. A 34-byte STREAMINFO moves p from 4 to 42.
        p += 4 + (size_t(f[p + 1]) << 16 | size_t(f[p + 2]) << 8 | f[p + 3]);
    }
    // The cookie keeps the block headers but not the marker.
    out.cookie.assign(f.begin() + 4, f.begin() + long(p));
    // p already stands on frame 0, so the search begins with the header of frame 1.
    for (unsigned number = 1; p < f.size(); ++number) {
        size_t next = p + 6;
        // Bytes inside a frame can look like a sync code; requiring the expected number and a
        // matching CRC rules out nearly all such hits.
        while (next < f.size() && !isFrameHeader(f, next, number))
            ++next;
        // The last frame has no successor, so its packet runs to the end of the file. The bound
        // also covers p + 6 lying past the end.
        out.packets.emplace_back(f.begin() + long(p), f.begin() + long(std::min(next, f.size())));
        p = next;
    }
    return out;
}

// Holds a reference to the packets, so the list must outlive the feeder. m_next is public to let a
// test count the packets taken or move to another one.
class PacketList : public IPacketFeeder {
public:
    explicit PacketList(const std::vector<std::vector<uint8_t>>& packets) : m_packets(packets) {}
    bool feedPacket(std::vector<uint8_t>* packet) override
    {
        if (m_next >= m_packets.size())
            return false;
        *packet = m_packets[m_next++];
        return true;
    }
    const std::vector<std::vector<uint8_t>>& m_packets;
    size_t m_next = 0;
};

std::vector<int32_t> decodeAll(FLACPacketDecoder& decoder, unsigned channels, size_t portion)
{
    // decode counts in frames and the vectors in samples, hence the factor. A return of 0 ends the
    // loop.
    std::vector<int32_t> all, buffer(portion * channels);
    while (size_t n = decoder.decode(buffer.data(), portion))
        all.insert(all.end(), buffer.begin(), buffer.begin() + long(n * channels));
    return all;
}

class FLACPacketDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!FLACModule::instance().loaded())
            GTEST_SKIP() << "libFLAC not installed";
        REQUIRE_TOOLS("flac", "ffmpeg");
    }
    ScratchDir m_dir;
};

TEST_F(FLACPacketDecoderTest, DecodesPacketByPacketLikeAnIndependentDecoder)
{
    for (const char* format : {"s16", "s24"}) {
        SCOPED_TRACE(format);
        const std::string wav = makeNoise(m_dir, "in.wav", 44100, 2, format, 1.5);
        const std::string flac = m_dir.file("a.flac");
        ASSERT_EQ(run("flac -s -f -b 4096 -o " + quote(flac) + " " + quote(wav)), 0);
        const SplitFLAC parts = split(readBytes(flac));
        // 1.5 s at 44100 Hz are 66150 frames: 16 full blocks of 4096 and a last one of 614.
        ASSERT_EQ(parts.packets.size(), 17u);
        const std::vector<int32_t> expected = toolSamples(wav);

        PacketList feeder(parts.packets);
        FLACPacketDecoder decoder(&feeder);
        decoder.setMagicCookie(parts.cookie);
        // The four characters "flaC".
        EXPECT_EQ(decoder.getInputFormat().mFormatID, 0x664C6143u);
        EXPECT_EQ(decoder.getInputFormat().mFramesPerPacket, 4096u);
        EXPECT_EQ(decoder.getInputFormat().mSampleRate, 44100);
        EXPECT_EQ(decoder.getSampleFormat().mFormatFlags, 20u);
        EXPECT_EQ(decoder.getSampleFormat().mBitsPerChannel, std::string(format) == "s16" ? 16u : 24u);

        // Fewer frames than a packet holds: the rest stays queued and comes first next time.
        std::vector<int32_t> first(2 * 1000);
        ASSERT_EQ(decoder.decode(first.data(), 1000), 1000u);
        // One packet of 4096 frames covers the 1000 requested, so a second must not have been
        // fetched yet.
        EXPECT_EQ(feeder.m_next, 1u);
        std::vector<int32_t> all = first;
        const std::vector<int32_t> rest = decodeAll(decoder, 2, 1000);
        all.insert(all.end(), rest.begin(), rest.end());
        EXPECT_TRUE(all == expected);
        EXPECT_EQ(decoder.decode(first.data(), 1000), 0u);

        // After a reset the stream goes on from any packet.
        decoder.reset();
        // Packet 5 begins at frame 5 * 4096 = 20480, which is sample 40960 in stereo.
        feeder.m_next = 5;
        const std::vector<int32_t> tail = decodeAll(decoder, 2, 4096);
        // With both end iterators given, a tail of the wrong length fails as well.
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + 2 * 5 * 4096, expected.end()));
        EXPECT_EQ(tail.size(), expected.size() - 2 * 5 * 4096);
    }
}

TEST_F(FLACPacketDecoderTest, VariableBlockSizesGiveNoFramesPerPacket)
{
    const std::string wav = makeNoise(m_dir, "in.wav", 48000, 1, "s16", 0.3);
    const std::string flac = m_dir.file("a.flac");
    ASSERT_EQ(run("flac -s -f -o " + quote(flac) + " " + quote(wav)), 0);
    SplitFLAC parts = split(readBytes(flac));
    // The cookie starts with a 4-byte block header, so bytes 4 and 5 are the minimum block size,
    // high byte first: 1152 gives 0x04 and 0x80. The maximum stays as encoded, so the two now
    // differ and no single packet length applies.
    parts.cookie[4] = 1152 >> 8; // minimum block size
    parts.cookie[5] = 1152 & 0xFF;
    PacketList feeder(parts.packets);
    FLACPacketDecoder decoder(&feeder);
    decoder.setMagicCookie(parts.cookie);
    EXPECT_EQ(decoder.getInputFormat().mFramesPerPacket, 0u);
    EXPECT_EQ(decoder.getInputFormat().mChannelsPerFrame, 1u);

    // A cookie that is no FLAC metadata is refused.
    PacketList none(parts.packets);
    FLACPacketDecoder other(&none);
    EXPECT_THROW(other.setMagicCookie({1, 2, 3}), std::runtime_error);
}

} // namespace

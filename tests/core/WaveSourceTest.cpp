/*
 * Builds WAV files byte by byte, opens them through WaveSource and checks the reported format,
 * length, samples, channel labels, positions and error texts. A WavSpec holds the header fields,
 * and the fixture's open() writes its bytes to a scratch file and hands them over as a disk file
 * or as a pipe. Several tests run both ways, because a pipe cannot be measured or rewound, so its
 * expected lengths and seeks differ. Sample data mostly comes from ramp(), whose formula lets a
 * test work out the value at an offset. The last test compares the samples with what ffmpeg
 * decodes from the same file.
 */
#include "core/WaveSource.h"

#include "core/Win32.h"
#include "tests/support/Files.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const uint8_t kGuidPCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kGuidFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A WAV file described field by field; build() lays it out. Fields left at their defaults are
// derived from the others, so a case changes only what it is about.
struct WavSpec {
    bool rf64 = false;
    uint32_t ds64Size = 28;
    uint64_t ds64DataSize = 0;
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    // In the signed fields -1 means "derive it", so a case can still ask for an explicit 0. The
    // 64-bit ones keep the whole unsigned 32-bit range free beside that marker.
    int64_t byteRate = -1;
    int32_t blockAlign = -1;
    uint16_t bits = 16;
    int64_t fmtSize = -1;
    uint16_t validBits = 0;
    uint32_t mask = 0;
    const uint8_t* guid = kGuidPCM;
    std::vector<uint8_t> beforeFmt;
    std::vector<uint8_t> beforeData;
    int64_t dataSize = -1;
    std::vector<uint8_t> data;
    std::vector<uint8_t> after;

    // Bytes per frame, also used for the derived byte rate. The division rounds down, so 2
    // channels of 12 bits would give 2; a spec with such a width sets blockAlign itself.
    uint16_t align() const
    {
        return uint16_t(blockAlign >= 0 ? blockAlign : channels * (bits / 8));
    }

    // Nothing is checked for consistency here, which is what lets a case describe a contradictory
    // header. The raw chunk vectors are copied as they are, so an odd-sized chunk in them must
    // bring its own pad byte, as listChunk() does.
    std::vector<uint8_t> build() const
    {
        ByteWriter b;
        uint32_t fmt = uint32_t(fmtSize >= 0 ? fmtSize : tag == 0xFFFE ? 40 : 16);
        // The outer size is 0xFFFFFFFF in every built file, so no expected length can come from
        // it.
        b.tag(rf64 ? "RF64" : "RIFF").u32(0xFFFFFFFF).tag("WAVE");
        // The fixed ds64 fields take 8 + 8 + 8 + 4 = 28 bytes. ds64Size must not be smaller,
        // because the unsigned subtraction would wrap.
        if (rf64)
            b.tag("ds64").u32(ds64Size).u64(0).u64(ds64DataSize).u64(0).u32(0).zeros(ds64Size - 28);
        b.raw(beforeFmt);
        b.tag("fmt ").u32(fmt).u16(tag).u16(channels).u32(rate);
        b.u32(uint32_t(byteRate >= 0 ? byteRate : int64_t(rate) * align()));
        b.u16(align()).u16(bits);
        // Counts the payload bytes of fmt written so far. With fmtSize 17 one zero fills the
        // payload and a pad byte follows because the size is odd. With fmtSize 14 all 16 bytes are
        // still written, and only the size field claims less.
        uint32_t written = 16;
        if (tag == 0xFFFE && fmt >= 40) {
            // 22 is the number of bytes that follow it, 2 + 4 + 16, which brings the chunk to 40.
            // A validBits of 0 stands for the full container width.
            b.u16(22).u16(validBits ? validBits : bits).u32(mask).raw(guid, 16);
            written = 40;
        }
        if (fmt > written)
            b.zeros(fmt - written);
        if (fmt & 1)
            b.u8(0);
        b.raw(beforeData);
        b.tag("data").u32(uint32_t(dataSize >= 0 ? dataSize : int64_t(data.size()))).raw(data);
        b.raw(after);
        return b.data();
    }
};

std::vector<uint8_t> listChunk()
{
    return ByteWriter().tag("LIST").u32(5).tag("INFO").u8('x').u8(0).data();   // odd size, padded
}

// Byte i is i * 7 + 1 modulo 256: 1, 8, 15, 22 and so on, repeating only after 256 bytes.
// frameAt() in the seeking test repeats this formula, so the two must change together.
std::vector<uint8_t> ramp(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7 + 1);
    return v;
}

class WaveSourceTest : public ::testing::Test {
protected:
    // The WaveSource constructor parses the header, so a bad header throws out of this call and
    // not at the first read.
    std::shared_ptr<WaveSource> open(const WavSpec& spec, bool pipe = false, bool ignoreLength = false)
    {
        std::string path = m_dir.file("in.wav");
        writeBytes(path, spec.build());
        auto fp = pipe ? pipeFrom(path) : openFile(path, "rb");
        return std::make_shared<WaveSource>(fp, ignoreLength);
    }
    // Returns an empty string when the file opens, so a broken header that gets accepted fails the
    // comparison with its message. Exceptions of other types are not caught and fail the test.
    std::string errorOf(const WavSpec& spec, bool pipe = false)
    {
        try {
            open(spec, pipe);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
    ScratchDir m_dir;
};

TEST_F(WaveSourceTest, HeaderVariantsGiveTheirFormats)
{
    // The flags are Core Audio's: 1 float, 4 signed integer, 8 packed, 16 aligned high. So 20 = 4
    // + 16 is an integer at the top of a wider word, 12 = 4 + 8 and 9 = 1 + 8 fill their word, and
    // 17 = 1 + 16 is the 24-bit float placed in 32 bits.
    struct Case {
        const char* name;
        std::function<void(WavSpec&)> edit;
        // bytesPerFrame describes the delivered samples, not the file: 8-bit mono takes 1 byte per
        // frame on disk but 4 here, as integers are widened to 32 bits. Half floats stay at 2
        // bytes, so stereo gives 4.
        uint32_t flags, bits, bytesPerFrame;
    };
    const Case cases[] = {
        {"16-bit stereo, LIST before data", [](WavSpec& s) { s.beforeData = listChunk(); }, 20, 16, 8},
        {"fmt with cbSize and chunks before fmt",
         [](WavSpec& s) {
             s.fmtSize = 18;
             s.beforeFmt = ByteWriter().tag("junk").u32(3).zeros(4).data();
         }, 20, 16, 8},
        {"odd fmt size", [](WavSpec& s) { s.fmtSize = 17; }, 20, 16, 8},
        {"8-bit mono", [](WavSpec& s) { s.channels = 1; s.bits = 8; }, 20, 8, 4},
        {"24-bit", [](WavSpec& s) { s.bits = 24; }, 20, 24, 8},
        {"32-bit", [](WavSpec& s) { s.bits = 32; }, 12, 32, 8},
        {"float32", [](WavSpec& s) { s.tag = 3; s.bits = 32; }, 9, 32, 8},
        {"float64", [](WavSpec& s) { s.tag = 3; s.bits = 64; }, 9, 64, 16},
        {"24-bit float", [](WavSpec& s) { s.tag = 3; s.bits = 24; }, 17, 24, 8},
        {"extensible 20 of 24 bits",
         [](WavSpec& s) { s.tag = 0xFFFE; s.bits = 24; s.validBits = 20; }, 20, 20, 8},
        {"extensible half float",
         [](WavSpec& s) { s.tag = 0xFFFE; s.bits = 16; s.guid = kGuidFloat; }, 9, 16, 4},
        {"extensible float32, 8 channels",
         [](WavSpec& s) { s.tag = 0xFFFE; s.channels = 8; s.bits = 32; s.guid = kGuidFloat; }, 9, 32, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec spec;
        c.edit(spec);
        // Ten whole frames whatever the layout, so length() is 10 in each case; 24-bit stereo, for
        // example, has align 6 and gets 60 bytes.
        spec.data = ramp(spec.align() * 10);
        auto src = open(spec);
        const auto& f = src->getSampleFormat();
        EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(f.mFormatFlags, c.flags);
        EXPECT_EQ(f.mBitsPerChannel, c.bits);
        EXPECT_EQ(f.mBytesPerFrame, c.bytesPerFrame);
        EXPECT_EQ(f.mBytesPerPacket, c.bytesPerFrame);
        EXPECT_EQ(f.mFramesPerPacket, 1u);
        EXPECT_EQ(f.mChannelsPerFrame, spec.channels);
        EXPECT_EQ(f.mSampleRate, 44100.0);
        EXPECT_EQ(f.mReserved, 0u);
        EXPECT_EQ(src->length(), 10u);
    }
}

TEST_F(WaveSourceTest, BrokenHeadersGiveTheirMessages)
{
    // An edit keeps the neighbouring fields plausible, so that the message comes from the rule
    // under test. Nine channels come with a matching block align of 18, and zero channels with a
    // nonzero one. For blockAlign 6 the byte rate follows along, leaving only the mismatch with 2
    // * 2 = 4.
    struct Case {
        std::function<void(WavSpec&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {[](WavSpec& s) { s.channels = 9; s.blockAlign = 18; }, "WaveSource: too many number of channels"},
        {[](WavSpec& s) { s.rf64 = true; s.ds64Size = 40; },
         "WaveSource: RF64 with non empty chunk table is not supported"},
        {[](WavSpec& s) { s.fmtSize = 14; }, "WaveSource: fmt chunk too small"},
        {[](WavSpec& s) { s.tag = 0xFFFE; s.fmtSize = 18; }, "WaveSource: fmt chunk too small"},
        {[](WavSpec& s) { s.tag = 2; }, "WaveSource: not supported wave file"},
        {[](WavSpec& s) {
             static const uint8_t other[16] = {0x02};
             s.tag = 0xFFFE;
             s.guid = other;
         }, "WaveSource: not supported wave file"},
        {[](WavSpec& s) { s.channels = 0; s.blockAlign = 4; }, "WaveSource: invalid wave fmt"},
        {[](WavSpec& s) { s.rate = 0; }, "WaveSource: invalid wave fmt"},
        {[](WavSpec& s) { s.bits = 12; s.blockAlign = 4; }, "WaveSource: invalid wave fmt"},
        {[](WavSpec& s) { s.blockAlign = 6; }, "WaveSource: invalid wave fmt"},
        {[](WavSpec& s) { s.byteRate = 1000; }, "WaveSource: invalid wave fmt"},
        // byte rate that only matches when the product wraps at 32 bits
        {[](WavSpec& s) {
             // 0x40000001 * 4 is 0x100000004, whose low 32 bits are 4, the byte rate stored below.
             s.rate = 0x40000001u;
             s.byteRate = 4;
         }, "WaveSource: invalid wave fmt"},
        {[](WavSpec& s) { s.tag = 0xFFFE; s.validBits = 20; s.bits = 16; }, "WaveSource: invalid wave fmt"},
        {[](WavSpec& s) { s.tag = 0xFFFE; s.bits = 24; s.validBits = 0xFFFF; }, "WaveSource: invalid wave fmt"},
        {[](WavSpec& s) { s.tag = 3; s.bits = 8; }, "WaveSource: not supported float format"},
        {[](WavSpec& s) { s.tag = 0xFFFE; s.bits = 32; s.validBits = 20; s.guid = kGuidFloat; },
         "WaveSource: not supported float format"},
        {[](WavSpec& s) { s.bits = 64; }, "WaveSource: not supported integer format"},
    };
    for (const auto& c : cases) {
        WavSpec spec;
        c.edit(spec);
        spec.data = ramp(64);
        EXPECT_EQ(errorOf(spec), c.message) << c.message;
    }

    std::string path = m_dir.file("x.wav");
    writeBytes(path, ByteWriter().tag("RIFX").u32(100).tag("WAVE").zeros(40).data());
    EXPECT_THROW(WaveSource(openFile(path, "rb"), false), std::runtime_error);
    writeBytes(path, ByteWriter().tag("RIFF").u32(100).tag("AVI ").zeros(40).data());
    try {
        WaveSource(openFile(path, "rb"), false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "WaveSource: not a wav file");
    }
    // Here fmt stands where ds64 is expected, and the message names the absent chunk.
    writeBytes(path, ByteWriter().tag("RF64").u32(100).tag("WAVE").tag("fmt ").u32(16).zeros(16).data());
    try {
        WaveSource(openFile(path, "rb"), false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "WaveSource: ds64 is expected in RF64 file");
    }
}

TEST_F(WaveSourceTest, EveryTruncatedHeaderFailsCleanly)
{
    // The header takes 12 + 14 + 48 + 14 + 8 = 96 bytes and no samples follow, so each prefix of 0
    // to 95 bytes cuts into the header itself. The LIST chunks add cuts inside skipped payload and
    // just before a pad byte.
    WavSpec spec;
    spec.tag = 0xFFFE;
    spec.channels = 6;
    spec.mask = 0x3F;
    spec.beforeFmt = listChunk();
    spec.beforeData = listChunk();
    std::vector<uint8_t> full = spec.build();
    std::string path = m_dir.file("cut.wav");
    for (size_t n = 0; n < full.size(); ++n) {
        writeBytes(path, std::vector<uint8_t>(full.begin(), full.begin() + long(n)));
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (pipe ? " bytes, pipe" : " bytes, file"));
            auto fp = pipe ? pipeFrom(path) : openFile(path, "rb");
            EXPECT_THROW(WaveSource(fp, false), std::runtime_error);
        }
    }
    // The uncut header has to open, otherwise the loop would prove nothing about the cuts.
    writeBytes(path, full);
    EXPECT_NO_THROW(WaveSource(openFile(path, "rb"), false));
}

TEST_F(WaveSourceTest, AbsurdChunkSizesEndInPrematureEOF)
{
    // A chunk claiming 4 GiB before "fmt " and one before "data": skipped in 64-bit arithmetic,
    // running into the end of the file instead of wrapping around to a bogus position.
    for (bool beforeFmt : {true, false}) {
        WavSpec spec;
        // The size is odd, so with its pad byte the skip is 0x100000000 bytes, which would be 0 in
        // 32 bits.
        auto huge = ByteWriter().tag("LIST").u32(0xFFFFFFFF).zeros(16).data();
        (beforeFmt ? spec.beforeFmt : spec.beforeData) = huge;
        spec.data = ramp(16);
        for (bool pipe : {false, true})
            EXPECT_EQ(errorOf(spec, pipe), "Premature EOF") << beforeFmt << pipe;
    }
}

TEST_F(WaveSourceTest, LengthRules)
{
    auto trailer = ByteWriter().tag("id3 ").u32(8).zeros(8).data();   // 16 bytes = 4 frames
    struct Case {
        const char* name;
        int64_t dataSize;
        bool ignoreLength;
        uint64_t fileLength, pipeLength;
    };
    const uint64_t unknown = kUnknownLength;
    // At 4 bytes per frame the 100 data bytes are 25 frames, and the 16 trailing bytes raise that
    // to 29 once the length comes from the file size. 0xFFFFFFFF leaves a remainder of 3 when
    // divided by 4, so it is treated like 99.
    const Case cases[] = {
        {"exact size", -1, false, 25, 25},
        {"ignorelength counts the trailing chunk", -1, true, 29, unknown},
        {"size not a multiple of the block align", 99, false, 29, unknown},
        {"size 0xFFFFFFFF", 0xFFFFFFFF, false, 29, unknown},
        {"size 0", 0, false, 29, unknown},
        // A disk file cut short has the length it holds; a pipe cannot tell.
        {"size beyond the file", 4000, false, 29, 1000},
    };
    for (const auto& c : cases) {
        WavSpec spec;
        spec.data = ramp(100);
        spec.after = trailer;
        spec.dataSize = c.dataSize;
        EXPECT_EQ(open(spec, false, c.ignoreLength)->length(), c.fileLength) << c.name;
        EXPECT_EQ(open(spec, true, c.ignoreLength)->length(), c.pipeLength) << c.name << ", pipe";
    }
    // Block align 3 divides 0xFFFFFFFF: that size is then taken as it stands.
    WavSpec odd;
    // Three 8-bit channels make 3 bytes per frame, and 0xFFFFFFFF / 3 is exactly 1431655765. The
    // check uses a pipe, since a disk file would report the 10 frames it holds.
    odd.channels = 3;
    odd.bits = 8;
    odd.dataSize = 0xFFFFFFFF;
    odd.data = ramp(30);
    EXPECT_EQ(open(odd, true)->length(), 0xFFFFFFFFu / 3);
}

TEST_F(WaveSourceTest, DataPastTheEndOfTheFileEndsTheStream)
{
    WavSpec spec;
    spec.dataSize = 4000;
    spec.data = ramp(40);
    for (bool pipe : {false, true}) {
        auto src = open(spec, pipe);
        std::vector<int32_t> buf(2 * 4096);
        // 40 bytes are 10 frames, although the header claims 4000 / 4 = 1000. The position must
        // count frames delivered, not frames promised.
        EXPECT_EQ(src->readSamples(buf.data(), 4096), 10u);
        EXPECT_EQ(src->readSamples(buf.data(), 4096), 0u);
        EXPECT_EQ(src->getPosition(), 10u);
    }
}

TEST_F(WaveSourceTest, SamplesBecomeLeftJustifiedSigned)
{
    // 8-bit WAV samples are unsigned with 0x80 as the zero level. Flipping the top bit and moving
    // the byte to the top of the word turns 0x80 into 0, 0x00 into 0x80000000 and 0xFF into
    // 0x7F000000.
    WavSpec u8;
    u8.channels = 1;
    u8.bits = 8;
    u8.data = {0x80, 0x00, 0xFF, 0x01};
    auto src = open(u8);
    int32_t s[4];
    ASSERT_EQ(src->readSamples(s, 4), 4u);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], INT32_MIN);
    EXPECT_EQ(s[2], 0x7F000000);
    EXPECT_EQ(s[3], int32_t(0x81000000u));

    WavSpec s24;
    s24.channels = 1;
    s24.bits = 24;
    // Little-endian: 56 34 12 is 0x123456, which moves up by 8 bits to 0x12345600.
    s24.data = {0x56, 0x34, 0x12, 0x00, 0x00, 0x80};
    src = open(s24);
    ASSERT_EQ(src->readSamples(s, 4), 2u);
    EXPECT_EQ(uint32_t(s[0]), 0x12345600u);
    EXPECT_EQ(uint32_t(s[1]), 0x80000000u);

    // 8 valid bits in a 16-bit container are signed data: no flip.
    WavSpec s8in16;
    s8in16.tag = 0xFFFE;
    s8in16.channels = 1;
    s8in16.bits = 16;
    s8in16.validBits = 8;
    s8in16.data = {0x00, 0x80, 0x00, 0x00};
    src = open(s8in16);
    // The valid width is reported, yet the whole container is read: bytes 00 80 are 0x8000 and
    // become 0x80000000. The flip used for unsigned 8-bit data would give 0 instead.
    ASSERT_EQ(src->getSampleFormat().mBitsPerChannel, 8u);
    ASSERT_EQ(src->readSamples(s, 4), 2u);
    EXPECT_EQ(s[0], INT32_MIN);
    EXPECT_EQ(s[1], 0);

    // 24-bit float: the three bytes become the top of a float32.
    WavSpec f24;
    f24.channels = 1;
    f24.tag = 3;
    f24.bits = 24;
    float one = 1.0f;
    uint8_t b[4];
    std::memcpy(b, &one, 4);
    // 1.0f is 0x3F800000, so on a little-endian machine b[0], the lowest mantissa byte, is 0.
    // Dropping it loses nothing, which permits the exact comparison.
    f24.data = {b[1], b[2], b[3]};
    src = open(f24);
    float f;
    ASSERT_EQ(src->readSamples(&f, 1), 1u);
    EXPECT_EQ(f, 1.0f);
}

TEST_F(WaveSourceTest, ChannelMaskGivesLabelsOnlyWhenItCoversEveryChannel)
{
    WavSpec spec;
    spec.tag = 0xFFFE;
    spec.channels = 6;
    // Mask bit n gives label n + 1, so bits 0 to 5 become labels 1 to 6.
    spec.mask = 0x3F;
    spec.data = ramp(12);
    auto src = open(spec);
    ASSERT_NE(src->getChannels(), nullptr);
    EXPECT_EQ(*src->getChannels(), (ChannelLabels{1, 2, 3, 4, 5, 6}));

    // Bits 0 to 3, 9, 10 and 31 are set; bit 31 is the seventh and gets no label.
    spec.mask = 0x8000060F;   // more bits than channels: the lowest six are taken
    src = open(spec);
    ASSERT_NE(src->getChannels(), nullptr);
    EXPECT_EQ(*src->getChannels(), (ChannelLabels{1, 2, 3, 4, 10, 11}));
    spec.mask = 0x80000603;   // five bits for six channels
    EXPECT_EQ(open(spec)->getChannels(), nullptr);
    spec.mask = 0x3;
    EXPECT_EQ(open(spec)->getChannels(), nullptr);
    spec.mask = 0;
    EXPECT_EQ(open(spec)->getChannels(), nullptr);
}

TEST_F(WaveSourceTest, FloatInAWiderContainerFailsOnFirstRead)
{
    WavSpec spec;
    spec.tag = 0xFFFE;
    spec.bits = 32;
    spec.validBits = 16;
    spec.guid = kGuidFloat;
    spec.data = ramp(16);
    // Opening stays outside the try block because the header must be accepted; only the read may
    // throw the expected error. With 20 valid bits in the same container the constructor itself
    // refuses.
    auto src = open(spec);
    std::vector<uint8_t> buf(64);
    try {
        src->readSamples(buf.data(), 2);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "util::unpack(): BUG");
    }
}

TEST_F(WaveSourceTest, HeaderIsParsedFromTheCurrentPosition)
{
    WavSpec spec;
    spec.data = ramp(8);
    ByteWriter b;
    // With 13 bytes in front, a data offset counted from the start of the file instead of from the
    // header would miss the samples.
    b.zeros(13).raw(spec.build());
    std::string path = m_dir.file("embedded.wav");
    writeBytes(path, b.data());
    auto fp = openFile(path, "rb");
    ASSERT_EQ(util::seekDescriptor(util::fileDescriptor(fp.get()), 13, SEEK_SET), 13);
    WaveSource src(fp, false);
    EXPECT_EQ(src.length(), 2u);
    int32_t s[4];
    ASSERT_EQ(src.readSamples(s, 2), 2u);
    EXPECT_EQ(uint32_t(s[0]), 0x08010000u);   // bytes 0x01 0x08 of the ramp
}

TEST_F(WaveSourceTest, SeekingOnDiskAndOnPipes)
{
    WavSpec spec;
    spec.data = ramp(400);    // 100 frames
    spec.after = ByteWriter().tag("LIST").u32(64).zeros(64).data();
    // Repeats ramp() for bytes i * 4 and i * 4 + 1, low byte first. Frame 10 starts at byte 40:
    // 281 and 288 modulo 256 are 0x19 and 0x20, giving 0x20190000.
    auto frameAt = [](size_t i) {
        // first sample of frame i, left-justified
        uint8_t lo = uint8_t(i * 4 * 7 + 1), hi = uint8_t((i * 4 + 1) * 7 + 1);
        return int32_t(uint32_t(lo) << 16 | uint32_t(hi) << 24);
    };
    int32_t s[2 * 200];

    auto disk = open(spec);
    EXPECT_TRUE(disk->isSeekable());
    disk->seekTo(60);
    ASSERT_EQ(disk->readSamples(s, 1), 1u);
    EXPECT_EQ(s[0], frameAt(60));
    disk->seekTo(10);
    EXPECT_EQ(disk->getPosition(), 10u);
    // Of the 200 frames asked for, 100 - 10 = 90 are left. The LIST chunk behind them takes 72
    // bytes, enough for 18 false frames if the end were not kept.
    ASSERT_EQ(disk->readSamples(s, 200), 90u);   // stops at the data chunk's end
    disk->seekTo(150);
    EXPECT_EQ(disk->readSamples(s, 10), 0u);    // past the end: no bytes of the LIST chunk
    EXPECT_THROW(disk->seekTo(-1), std::runtime_error);

    auto pipe = open(spec, true);
    EXPECT_FALSE(pipe->isSeekable());
    // A pipe can only go forward by consuming input. After this seek and the one-frame read it
    // stands at frame 31, so frame 5 is out of reach.
    pipe->seekTo(30);
    EXPECT_EQ(pipe->getPosition(), 30u);
    ASSERT_EQ(pipe->readSamples(s, 1), 1u);
    EXPECT_EQ(s[0], frameAt(30));
    try {
        pipe->seekTo(5);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot seek back the input");
    }
    // The refused seek leaves the source usable. This one ends at the last frame, so the position
    // is 100 and not the requested 500.
    pipe->seekTo(500);
    EXPECT_EQ(pipe->getPosition(), 100u);
    EXPECT_EQ(pipe->readSamples(s, 10), 0u);

    // A pipe of unknown length stops at the end of the input, counting only what was skipped.
    spec.dataSize = 0;
    // Without a known length the LIST bytes could not be told from samples, so they are removed to
    // leave exactly 100 frames.
    spec.after.clear();
    pipe = open(spec, true);
    ASSERT_EQ(pipe->length(), kUnknownLength);
    pipe->seekTo(1000);
    EXPECT_EQ(pipe->getPosition(), 100u);
}

TEST_F(WaveSourceTest, RF64BeyondFourGigabytes)
{
    // A sparse file: an RF64 header whose ds64 promises 5 GiB of 16-bit stereo, and the last
    // frame written for real.
    const uint64_t dataBytes = 5ull << 30;
    WavSpec spec;
    spec.rf64 = true;
    spec.ds64DataSize = dataBytes;
    // 5 GiB does not fit the 32-bit size field, so the real size has to come from ds64.
    spec.dataSize = 0xFFFFFFFF;
    std::vector<uint8_t> header = spec.build();
    std::string path = m_dir.file("big.wav");
    writeBytes(path, header);
    fs::resize_file(path, header.size() + dataBytes);
    {
        // The enclosing block closes the stream, which flushes the frame before the file is opened
        // for reading.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(header.size() + dataBytes - 4));
        const char last[4] = {0x11, 0x22, 0x33, 0x44};
        f.write(last, 4);
    }
    const uint64_t frames = dataBytes / 4;
    // Both settings must agree, because the data runs to the end of the file with no chunk after
    // it.
    for (bool ignoreLength : {false, true}) {
        WaveSource src(openFile(path, "rb"), ignoreLength);
        EXPECT_EQ(src.length(), frames);
        // The last frame starts at data byte 5368709116. An offset cut to 32 bits would land in
        // the zero fill and miss the written bytes.
        src.seekTo(int64_t(frames - 1));
        int32_t s[4];
        ASSERT_EQ(src.readSamples(s, 2), 1u);
        EXPECT_EQ(uint32_t(s[0]), 0x22110000u);
        EXPECT_EQ(uint32_t(s[1]), 0x44330000u);
        EXPECT_EQ(src.readSamples(s, 2), 0u);
    }

    // The same data behind a plain RIFF header with 0xFFFFFFFF sizes: length from the file size.
    spec.rf64 = false;
    header = spec.build();
    writeBytes(path, header);
    fs::resize_file(path, header.size() + dataBytes);
    EXPECT_EQ(WaveSource(openFile(path, "rb"), false).length(), frames);
}

} // namespace

namespace {

TEST_F(WaveSourceTest, ReadsFilesMadeByOtherToolsAsTheyDecodeThem)
{
    REQUIRE_TOOLS("ffmpeg");
    struct Case {
        const char* name;
        const char* encode;   // ffmpeg output options
        const char* raw;      // what ffmpeg decodes the file to for comparison
        unsigned channels;
    };
    const Case cases[] = {
        {"u8", "-c:a pcm_u8 -ac 1", "s32le", 1},
        {"s16 with LIST", "-c:a pcm_s16le -ac 2 -metadata title=x", "s32le", 2},
        {"s24 5.1", "-c:a pcm_s24le -ac 6", "s32le", 6},
        {"s32", "-c:a pcm_s32le -ac 2", "s32le", 2},
        {"f32", "-c:a pcm_f32le -ac 2", "f32le", 2},
        {"f64", "-c:a pcm_f64le -ac 1", "f64le", 1},
        {"rf64", "-c:a pcm_s16le -ac 2 -rf64 always", "s32le", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wav = m_dir.file("ff.wav"), raw = m_dir.file("ff.raw");
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i 'sine=frequency=997:sample_rate=48000:duration=0.3' " +
                      std::string(c.encode) + " " + quote(wav)),
                  0);
        // c.raw is used twice, as the container name and, behind "pcm_", as the codec name.
        // Integer cases decode to s32le because the source delivers 32-bit integers, so the bytes
        // compare directly.
        ASSERT_EQ(run("ffmpeg -v error -y -i " + quote(wav) + " -f " + c.raw + " -c:a pcm_" + c.raw + " " +
                      quote(raw)),
                  0);
        auto expected = readBytes(raw);
        for (bool pipe : {false, true}) {
            auto fp = pipe ? pipeFrom(wav) : openFile(wav, "rb");
            WaveSource src(fp, false);
            const auto& f = src.getSampleFormat();
            EXPECT_EQ(f.mChannelsPerFrame, c.channels);
            std::vector<uint8_t> got, buf(512 * f.mBytesPerFrame);
            size_t n;
            // 0.3 s at 48000 Hz is 14400 frames: 28 full reads of 512 and one of 64. Only n frames
            // are appended, as the rest of buf still holds older samples.
            while ((n = src.readSamples(buf.data(), 512)) > 0)
                got.insert(got.end(), buf.begin(), buf.begin() + long(n * f.mBytesPerFrame));
            EXPECT_EQ(got, expected) << (pipe ? "pipe" : "file");
            EXPECT_EQ(src.length() * f.mBytesPerFrame, expected.size());
        }
    }
}

} // namespace

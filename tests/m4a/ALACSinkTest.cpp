/*
 * Writes small M4A files through ALACSink, reads them back and compares boxes, fields and decoded
 * samples with values worked out by hand or by a simpler calculation. Helpers build the codec
 * config in the forms a cookie can take, and a synthetic source feeds the one test that runs a
 * real encoder. A file gets its packets first, then tags where a test wants them, then close, and
 * is read only after that. Each test has its own temporary path and removes it as its last step.
 */
#include "M4ATestSupport.h"

using namespace m4atest;
using namespace testsupport;

namespace {

// The result is 24 bytes: 20 fixed ones, then the rate in big-endian order. 44100 is 0xAC44, so
// the last four bytes become 0, 0, 0xAC, 0x44.
Bytes alacConfig(uint32_t rate, uint8_t bitDepth = 16, uint8_t channels = 2)
{
    Bytes c = {0, 0, 0x10, 0, 0, bitDepth, 40, 10, 14, channels, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 3; i >= 0; --i)
        c.push_back(uint8_t(rate >> (8 * i)));
    return c;
}

// The size byte 24 must match what is put together here: 12 leading bytes, 4 of tag and 8 zeros.
Bytes chanBox(uint32_t tag)
{
    Bytes b = {0, 0, 0, 24, 'c', 'h', 'a', 'n', 0, 0, 0, 0};
    for (int i = 3; i >= 0; --i)
        b.push_back(uint8_t(tag >> (8 * i)));
    b.insert(b.end(), 8, 0);
    return b;
}

// The config as the encoder's cookie wraps it: frma and alac headers in front.
Bytes wrapped(const Bytes& config)
{
    // The second size, 36, is a 12-byte alac header plus the config, so the wrapper is right only
    // for a config of 24 bytes.
    static const uint8_t header[24] = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'a', 'l', 'a', 'c',
                                       0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0};
    Bytes b(sizeof header + config.size());
    std::copy(header, header + sizeof header, b.begin());
    std::copy(config.begin(), config.end(), b.begin() + sizeof header);
    return b;
}

Bytes finish(ALACSink& sink, const std::string& path)
{
    sink.writeTags();
    sink.close();
    return readBytes(path);
}

// 16-bit samples, left-justified in 32-bit containers.
struct IntSource : ISource {
    // Format flags 20 are signed integer (4) plus aligned high (16). The 8 bytes per frame are two
    // 4-byte channels with 16 valid bits each, which has to agree with the shift in readSamples.
    AudioStreamBasicDescription asbd{44100, kAudioFormatLinearPCM, 20, 8, 1, 8, 2, 16, 0};
    uint64_t pos = 0, frames;
    explicit IntSource(uint64_t n) : frames(n) {}
    uint64_t length() override { return frames; }
    const AudioStreamBasicDescription& getSampleFormat() override { return asbd; }
    const ChannelLabels* getChannels() override { return nullptr; }
    uint64_t getPosition() override { return pos; }
    size_t readSamples(void* buffer, size_t n) override
    {
        // Only the frames that are left are delivered, so a read at the end returns 0.
        n = std::min<uint64_t>(n, frames - pos);
        int32_t* out = static_cast<int32_t*>(buffer);
        // The cast through uint16_t keeps the sign from spreading and the shift unsigned: -9083
        // becomes 0xDC85 and is stored as 0xDC850000.
        for (size_t i = 0; i < n; ++i, ++pos)
            for (int c = 0; c < 2; ++c)
                out[i * 2 + c] = int32_t(uint32_t(uint16_t(value(pos, c))) << 16);
        return n;
    }
    // Depends only on frame and channel, so the decoded file can be checked without keeping the
    // input. Results lie between -10000 and 9999: frame 1 gives 917 - 10000 = -9083 in channel 0
    // and 1048 - 10000 = -8952 in channel 1.
    static int16_t value(uint64_t p, int c) { return int16_t(int((p * (7 + c) * 131) % 20000) - 10000); }
};

} // namespace

TEST(ALACSinkTest, CookieForms)
{
    // The cookies are 24, 48, 48 and 72 bytes long. The second and third have equal length, so the
    // sink must look at the content to tell a trailing chan box from a leading wrapper.
    struct Case {
        const char* name;
        Bytes cookie;
        bool chan;
    } cases[] = {
        {"bare", alacConfig(44100), false},
        {"with chan", [] { Bytes b = alacConfig(44100); Bytes c = chanBox(101u << 16 | 2); b.insert(b.end(), c.begin(), c.end()); return b; }(), true},
        {"wrapped", wrapped(alacConfig(44100)), false},
        {"wrapped with chan", [] { Bytes b = wrapped(alacConfig(44100)); Bytes c = chanBox(101u << 16 | 2); b.insert(b.end(), c.begin(), c.end()); return b; }(), true},
    };
    std::string path = tempFile("cookie.m4a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file;
        {
            ALACSink sink(wide(path), c.cookie, false);
            file = finish(sink, path);
        }
        Box entry = find(file, "moov.trak.mdia.minf.stbl.stsd.alac");
        std::vector<Box> inner = children(entry);
        ASSERT_GE(inner.size(), 1u);
        EXPECT_EQ(inner[0].type, "alac");
        EXPECT_EQ(inner[0].size, 36u);
        // After 4 bytes of version and flags comes the bare config, whichever form the cookie had.
        EXPECT_EQ(Bytes(inner[0].body + 4, inner[0].body + 28), alacConfig(44100));
        ASSERT_EQ(inner.size(), c.chan ? 2u : 1u);
        if (c.chan) {
            EXPECT_EQ(inner[1].type, "chan");
            EXPECT_EQ(inner[1].size, 24u);
            EXPECT_EQ(be32(inner[1].body + 4), 101u << 16 | 2);
        }
    }
    std::remove(path.c_str());
}

TEST(ALACSinkTest, ShortCookiesAreRefused)
{
    std::string path = tempFile("short.m4a");
    for (size_t size : {0, 10, 23}) {
        Bytes cookie = alacConfig(44100);
        cookie.resize(size);
        try {
            ALACSink sink(wide(path), cookie, false);
            ADD_FAILURE() << size;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid ALACSpecificConfig!");
        }
    }
    // A wrapper whose config is cut short.
    Bytes cut = wrapped(alacConfig(44100));
    // Only 16 bytes of config remain behind the 24-byte header. The total is still above 24, so a
    // check of the whole cookie's length alone would let this through.
    cut.resize(40);
    EXPECT_THROW(ALACSink(wide(path), cut, false), std::runtime_error);
    std::remove(path.c_str());
}

// Four times 48 kHz: the media counts the full rate, the entry's 16-bit rate field holds it halved.
TEST(ALACSinkTest, HighRatesAndPacketDurations)
{
    std::string path = tempFile("hires.m4a");
    Bytes file;
    {
        ALACSink sink(wide(path), alacConfig(192000, 24), false);
        Bytes packet(100, 0x55);
        sink.writeSamples(packet.data(), packet.size(), 4096);
        sink.writeSamples(packet.data(), packet.size(), 4096);
        sink.writeSamples(packet.data(), 10, 123);
        file = finish(sink, path);
    }
    EXPECT_EQ(be32(find(file, "moov.mvhd").body + 12), 192000u);
    EXPECT_EQ(be32(find(file, "moov.trak.mdia.mdhd").body + 12), 192000u);
    Box entry = find(file, "moov.trak.mdia.minf.stbl.stsd.alac");
    // 192000 is halved to 96000 and again to 48000, the first value that fits in 16 bits. The
    // field is 16.16 fixed point, hence the shift.
    EXPECT_EQ(be32(entry.body + 24), 48000u << 16);
    EXPECT_EQ(be16(entry.body + 18), 24); // sample size
    Box stts = find(file, "moov.trak.mdia.minf.stbl.stts");
    // Equal neighbouring durations share a run: two packets of 4096, then one of 123.
    ASSERT_EQ(be32(stts.body + 4), 2u);
    EXPECT_EQ(be32(stts.body + 8), 2u);
    EXPECT_EQ(be32(stts.body + 12), 4096u);
    EXPECT_EQ(be32(stts.body + 16), 1u);
    EXPECT_EQ(be32(stts.body + 20), 123u);
    std::remove(path.c_str());
}

// The peak is the busiest one-second window ending at a packet; a file shorter than a second
// gets its rate from the final call only. At 1000 Hz, packets of 100 frames are 0.1 s each.
TEST(ALACSinkTest, PeakBitRateOverOneSecondWindows)
{
    std::string path = tempFile("peak.m4a");
    {
        ALACSink sink(wide(path), alacConfig(1000), false);
        Bytes small(10, 1), large(110, 2);
        // A window that holds packet 15 has nine small packets beside it: 200 bytes in one second,
        // or 1600 bit/s.
        for (int i = 0; i < 30; ++i) {
            const Bytes& packet = i == 15 ? large : small;
            sink.writeSamples(packet.data(), packet.size(), 100);
        }
        EXPECT_EQ(sink.maxBitrate(), (9 * 10 + 110) * 8u);
        sink.updateMaxBitrate(true);
        EXPECT_EQ(sink.maxBitrate(), (9 * 10 + 110) * 8u);
        sink.close();
    }
    {
        ALACSink sink(wide(path), alacConfig(1000), false);
        Bytes small(10, 1);
        // Half a second never completes a window, so the peak stays 0 until the final call scales
        // the 50 bytes to 50 * 8 / 0.5 = 800 bit/s.
        for (int i = 0; i < 5; ++i)
            sink.writeSamples(small.data(), small.size(), 100);
        EXPECT_EQ(sink.maxBitrate(), 0u);
        sink.updateMaxBitrate(true);
        EXPECT_EQ(sink.maxBitrate(), 800u);
        sink.close();
    }
    std::remove(path.c_str());
}

// Packets of uneven lengths and sizes: the peak equals a plain search over every window that
// ends at a packet and reaches back at least a second.
TEST(ALACSinkTest, PeakBitRateWithUnevenPackets)
{
    std::string path = tempFile("uneven.m4a");
    const uint32_t rate = 1000;
    std::vector<uint32_t> lengths, sizes;
    uint32_t seed = 7;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1103515245u + 12345u;
        lengths.push_back(1 + (seed >> 8) % 400);
        sizes.push_back(1 + (seed >> 20) % 300);
    }
    uint32_t expected = 0;
    for (size_t end = 0; end < lengths.size(); ++end) {
        uint32_t duration = 0, bytes = 0;
        // Walks back from packet end until a second is covered. The index is tested before it is
        // decremented, so the body sees 0 but no wrapped value. The packet that crosses the second
        // counts in full, so a window can last up to 1399 frames.
        for (size_t i = end + 1; i-- > 0 && duration < rate;) {
            duration += lengths[i];
            bytes += sizes[i];
        }
        // The rate uses the window's true duration: 900 bytes over 1200 frames are 6000 bit/s, not
        // 7200.
        if (duration >= rate)
            expected = std::max(expected, uint32_t(rate * 8.0 * bytes / duration + 0.5));
    }
    {
        ALACSink sink(wide(path), alacConfig(rate), false);
        for (size_t i = 0; i < lengths.size(); ++i) {
            Bytes packet(sizes[i], uint8_t(i));
            sink.writeSamples(packet.data(), packet.size(), lengths[i]);
        }
        EXPECT_EQ(sink.maxBitrate(), expected);
        sink.close();
    }
    std::remove(path.c_str());
}

// Real packets of the toolbox's encoder: readers accept the file and ffmpeg decodes it bit for bit.
TEST(ALACSinkTest, EncodedFileIsLosslessForTheTools)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "AtomicParsley", "mediainfo");
    useBuildToolbox();
    // Not a multiple of 4096: two full packets leave 1808 frames for a short last one.
    const uint64_t frames = 10000;
    auto src = std::make_shared<IntSource>(frames);
    AudioStreamBasicDescription out{44100, kAudioFormatAppleLossless, 1, 0, 4096, 0, 2, 0, 0};
    AudioConverterXX converter(src->asbd, out);
    std::string path = tempFile("alac.m4a");
    auto sink = std::make_shared<ALACSink>(wide(path), converter.getCompressionMagicCookie(), false);
    CoreAudioEncoder encoder(converter);
    encoder.setSource(src);
    encoder.setSink(sink);
    while (encoder.encodeChunk(1))
        ;
    sink->writeTags();
    sink->updateMaxBitrate(true);
    sink->close();
    sink.reset();

    EXPECT_EQ(capture("ffprobe -v warning " + shq(path) + " 2>&1"), "");
    std::string raw = capture("ffmpeg -v error -i " + shq(path) + " -f s16le -");
    // Two channels of 2 bytes make 4 per frame. Padding decoded from the short last packet would
    // make the output too long.
    ASSERT_EQ(raw.size(), frames * 4);
    const int16_t* s = reinterpret_cast<const int16_t*>(raw.data());
    for (uint64_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(s[i * 2 + c], IntSource::value(i, c)) << i;
    std::string info = capture("mediainfo --Output=JSON " + shq(path));
    EXPECT_NE(info.find("\"Format\": \"ALAC\""), std::string::npos) << info;
    std::string tree = capture("AtomicParsley " + shq(path) + " -T 2>&1");
    EXPECT_NE(tree.find("Atom alac"), std::string::npos) << tree;
    // Without its first letter the word matches both Error and error.
    EXPECT_EQ(tree.find("rror"), std::string::npos) << tree;
    std::remove(path.c_str());
}

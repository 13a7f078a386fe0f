// The lossless codec against an independent decoder and encoder: our packets, wrapped in CAF,
// must decode bit-exactly with ffmpeg, and ffmpeg's packets with our decoder.
#include "platform/toolbox/alac/AlacConfig.h"
#include "platform/toolbox/alac/AlacDecoder.h"
#include "platform/toolbox/alac/AlacEncoder.h"
#include "tests/platform/toolbox/CafPackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The directory is fixed and its files stay after the run, so each test has to choose names that
// do not clash with another's.
std::string tempPath(const std::string& name)
{
    const fs::path dir = fs::path(LORV_BUILD_DIR) / "tests" / "tmp-alac";
    fs::create_directories(dir);
    return (dir / name).string();
}

// Left-justified samples of `depth` bits: tones that differ per channel, a silent stretch (zero
// runs), a stretch of full-scale noise that does not compress (verbatim elements), and
// full-scale square waves of opposite polarity, whose predictor sums come near 32 bits.
std::vector<int32_t> testSignal(unsigned channels, unsigned depth, uint32_t frames, uint32_t seed = 1)
{
    std::vector<int32_t> v(size_t(frames) * channels);
    uint32_t lcg = seed;
    // The largest positive sample, 32767 for 16 bits. Using it for both signs keeps the square
    // waves and the rounded noise within range.
    const double full = std::ldexp(1.0, int(depth) - 1) - 1;
    for (uint32_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            // Advanced for each sample, even where the noise is not used, so its value depends
            // only on the seed and the sample's position.
            lcg = lcg * 1664525u + 1013904223u;
            // The signed shift leaves 24 bits, and the division brings them into the range from -1
            // to just under 1.
            const double noise = (int32_t(lcg) >> 8) / double(1 << 23);
            double s;
            // The stretches do not start on multiples of 4096, so the signal changes character
            // inside packets. Signals of up to 5000 frames contain the tones alone.
            if (i >= 5000 && i < 7000)
                s = 0;
            else if (i >= 9000 && i < 13200)
                s = noise;
            else if (i >= 13200 && i < 16000)
                s = ((i / (37 + c)) % 2 ? 1.0 : -1.0) * (c % 2 ? -1.0 : 1.0);
            else
                s = 0.6 * std::sin(i * (0.01 + 0.003 * c)) + 0.2 * std::sin(i * 0.17 * (c + 1)) + 0.01 * noise;
            const int64_t q = std::llround(s * full);
            // Shifted as unsigned so that the sign bits simply fall off the top: at 16 bits, -1
            // becomes 0xFFFF0000. At 32 bits the shift is zero.
            v[size_t(i) * channels + c] = int32_t(uint32_t(int32_t(q)) << (32 - depth));
        }
    }
    return v;
}

// Cuts the signal into packets, the last of which may be short: with 4096 frames per packet, 15000
// frames give three full packets and one of 2712. The encoder is the caller's, so its config can
// still be read for the cookie.
std::vector<std::vector<uint8_t>> encodeAll(alac::Encoder& enc, const std::vector<int32_t>& pcm, unsigned channels)
{
    std::vector<std::vector<uint8_t>> packets;
    const uint32_t frames = uint32_t(pcm.size() / channels);
    std::vector<uint8_t> buf(enc.maxPacketBytes());
    for (uint32_t pos = 0; pos < frames; pos += alac::kFramesPerPacket) {
        const uint32_t n = std::min(alac::kFramesPerPacket, frames - pos);
        const size_t bytes = enc.encodePacket(pcm.data() + size_t(pos) * channels, n, buf.data());
        EXPECT_GT(bytes, 0u);
        EXPECT_LE(bytes, enc.maxPacketBytes());
        packets.emplace_back(buf.begin(), buf.begin() + bytes);
    }
    return packets;
}

// Sets up the decoder from the cookie alone, as a reader of a file would, so an error in the
// cookie shows up here as well as one in the packets.
std::vector<int32_t> decodeAll(const std::vector<uint8_t>& cookie, const std::vector<std::vector<uint8_t>>& packets)
{
    alac::Config config;
    EXPECT_TRUE(alac::parseCookie(cookie.data(), cookie.size(), &config));
    alac::Decoder dec;
    EXPECT_TRUE(dec.configure(config));
    std::vector<int32_t> out;
    // Room for a full packet, whatever the packet turns out to hold.
    std::vector<int32_t> buf(size_t(config.frameLength) * config.numChannels);
    for (const auto& p : packets) {
        uint32_t frames = 0;
        EXPECT_TRUE(dec.decodePacket(p.data(), p.size(), buf.data(), &frames));
        // Copies just the frames the decoder reported; after a short last packet the rest of the
        // buffer still holds older samples.
        out.insert(out.end(), buf.begin(), buf.begin() + size_t(frames) * config.numChannels);
    }
    return out;
}

// ffmpeg's decode of a CAF file as left-justified 32-bit samples.
std::vector<int32_t> ffmpegDecode(const std::string& caf)
{
    const std::string raw = caf + ".s32";
    // -y overwrites the file left by an earlier run, and -nostdin keeps ffmpeg from reading the
    // test's own input.
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + caf + "' -f s32le -c:a pcm_s32le '" + raw + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint8_t> bytes = testsupport::readBytes(raw);
    std::vector<int32_t> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// ffmpeg orders channels by its own layouts: its channel k is our (element order) channel
// kFfmpegOrder[channels][k].
const std::vector<std::vector<unsigned>> kFfmpegOrder = {
    {}, {0}, {0, 1}, {1, 2, 0}, {1, 2, 0, 3}, {1, 2, 0, 3, 4}, {1, 2, 0, 5, 3, 4}, {1, 2, 0, 6, 3, 4, 5},
    {3, 4, 0, 7, 5, 6, 1, 2}};
// Indexed by channel count, like kFfmpegOrder. The two must agree, since the layout named here
// decides how ffmpeg interprets the reordered samples.
const char* kFfmpegLayout[] = {"", "mono", "stereo", "3.0", "4.0", "5.0", "5.1", "6.1(back)", "7.1(wide)"};

// Our channel order to ffmpeg's, or back.
std::vector<int32_t> reorder(const std::vector<int32_t>& v, unsigned channels, bool toFfmpeg)
{
    std::vector<int32_t> out(v.size());
    // Each row is a permutation, so the two directions undo each other. With {1, 2, 0}, a frame
    // (a, b, c) becomes (b, c, a) for ffmpeg, and on the way back b returns to place 1, c to 2 and
    // a to 0.
    const auto& map = kFfmpegOrder[channels];
    for (size_t f = 0; f < v.size() / channels; ++f)
        for (unsigned k = 0; k < channels; ++k) {
            if (toFfmpeg)
                out[f * channels + k] = v[f * channels + map[k]];
            else
                out[f * channels + map[k]] = v[f * channels + k];
        }
    return out;
}

// The format flags by which an ALAC stream states its source depth. Any depth other than 16, 20 or
// 24 is taken as 32.
uint32_t depthFlag(unsigned depth) { return depth == 16 ? 1 : depth == 20 ? 2 : depth == 24 ? 3 : 4; }

struct Case {
    unsigned depth;
    unsigned channels;
    uint32_t frames;
};

class AlacAgainstFfmpeg : public ::testing::TestWithParam<Case> {};

TEST_P(AlacAgainstFfmpeg, OurPacketsDecodeBitExactlyWithFfmpegAndOurDecoder)
{
    REQUIRE_TOOLS("ffmpeg");
    const Case c = GetParam();
    const std::vector<int32_t> pcm = testSignal(c.channels, c.depth, c.frames);
    alac::Encoder enc(c.channels, c.depth, 44100);
    testcaf::Stream s;
    s.formatId = 0x616C6163;  // 'alac'
    s.formatFlags = depthFlag(c.depth);
    s.framesPerPacket = alac::kFramesPerPacket;
    s.channels = c.channels;
    s.cookie = alac::writeCookie(enc.config());
    s.packets = encodeAll(enc, pcm, c.channels);
    s.validFrames = c.frames;
    // The unused frames of the last packet, which a reader has to trim: 15000 frames in four
    // packets of 4096 leave 1384.
    s.remainder = int32_t(s.packets.size() * alac::kFramesPerPacket - c.frames);

    // Done before any file is written, so a failure here points to the codec and not to the
    // container or the channel order.
    EXPECT_EQ(decodeAll(s.cookie, s.packets), pcm);

    const std::string path = tempPath("ours-" + std::to_string(c.depth) + "-" + std::to_string(c.channels) + "-" +
                                      std::to_string(c.frames) + ".caf");
    ASSERT_TRUE(testcaf::write(path, s));
    const std::vector<int32_t> theirs = ffmpegDecode(path);
    // Equal sizes also show that the padding was trimmed; the comparison below relies on this
    // length.
    ASSERT_EQ(theirs.size(), pcm.size());
    EXPECT_TRUE(reorder(theirs, c.channels, false) == pcm) << "ffmpeg's decode differs";
}

// The lengths sit around the packet size: a single frame, one less than a packet, exactly one, one
// more (a last packet of one frame) and exactly four. Depth, channels and length together form the
// test name and the file name, so a combination may appear once.
INSTANTIATE_TEST_SUITE_P(DepthsChannelsLengths, AlacAgainstFfmpeg,
                         ::testing::Values(Case{16, 1, 1}, Case{16, 2, 4095}, Case{16, 2, 16384},
                                           Case{16, 6, 4097}, Case{16, 8, 15000}, Case{20, 1, 4096},
                                           Case{20, 2, 15000}, Case{20, 8, 4097}, Case{24, 2, 15000},
                                           Case{24, 6, 4097}, Case{24, 1, 1}, Case{32, 2, 15000},
                                           Case{32, 1, 4097}, Case{32, 8, 4096}, Case{16, 3, 5000},
                                           Case{24, 4, 5000}, Case{20, 5, 5000}, Case{16, 7, 5000},
                                           Case{32, 7, 4100}),
                         [](const auto& info) {
                             return std::to_string(info.param.depth) + "bit_" + std::to_string(info.param.channels) +
                                    "ch_" + std::to_string(info.param.frames);
                         });

class FfmpegPackets : public ::testing::TestWithParam<Case> {};

TEST_P(FfmpegPackets, DecodeBitExactlyWithOurDecoder)
{
    REQUIRE_TOOLS("ffmpeg");
    const Case c = GetParam();
    const std::vector<int32_t> pcm = testSignal(c.channels, c.depth, c.frames, 7);
    const std::string raw = tempPath("src-" + std::to_string(c.depth) + "-" + std::to_string(c.channels) + ".s32");
    {
        // ffmpeg expects its own channel order on input. The inner scope closes the stream, so the
        // file is complete before ffmpeg opens it.
        const std::vector<int32_t> theirOrder = reorder(pcm, c.channels, true);
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(theirOrder.data()), std::streamsize(theirOrder.size() * 4));
    }
    const std::string caf = raw + ".caf";
    // The ALAC encoder in ffmpeg takes planar 16-bit or 32-bit samples. For 24 bits the samples
    // travel in 32, and the extra option states the real depth; the low 8 bits are zero anyway
    // because the signal is left-justified.
    const std::string fmt = c.depth == 16 ? "s16" : "s32";
    const std::string cmd = std::string("ffmpeg -nostdin -v error -y -f s32le -ar 44100 -ch_layout '") +
                            kFfmpegLayout[c.channels] + "'" +
                            " -i '" + raw + "' -sample_fmt " + fmt + "p" +
                            (c.depth == 24 ? " -bits_per_raw_sample 24" : "") + " -c:a alac -f caf '" + caf + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    testcaf::Stream s;
    ASSERT_TRUE(testcaf::read(caf, &s));
    ASSERT_FALSE(s.packets.empty());
    const std::vector<int32_t> ours = decodeAll(s.cookie, s.packets);
    // Holds only if the decoder reports the true length of the last packet: 9000 frames are two
    // packets of 4096 and one of 808.
    ASSERT_EQ(ours.size(), pcm.size());
    // No reordering here: the packets store the channels in element order, which is the order of
    // pcm.
    EXPECT_TRUE(ours == pcm);
}

// The frame count is not part of the test name or of the file name, so each pair of depth and
// channels may be listed just once.
INSTANTIATE_TEST_SUITE_P(DepthsChannels, FfmpegPackets,
                         ::testing::Values(Case{16, 1, 10000}, Case{16, 2, 20000}, Case{16, 3, 9000},
                                           Case{16, 4, 9000}, Case{24, 5, 9000}, Case{16, 6, 9000},
                                           Case{24, 7, 9000}, Case{16, 8, 9000}, Case{24, 2, 20000},
                                           Case{24, 6, 9000}),
                         [](const auto& info) {
                             return std::to_string(info.param.depth) + "bit_" + std::to_string(info.param.channels) + "ch";
                         });

} // namespace

namespace {

// Damaged packets: truncated at every length class and with flipped bits, the decoder either
// rejects the packet or decodes something; it never reads or writes out of bounds (the
// sanitizer build checks) and never reports more frames than a packet holds.
TEST(AlacDamage, TruncatedAndBitFlippedPacketsAreRejectedOrDecodedSafely)
{
    struct Config {
        unsigned depth, channels;
    } configs[] = {{16, 2}, {24, 1}, {20, 6}, {32, 2}};
    // A fixed seed, so a failing run can be repeated with the same damage.
    uint32_t lcg = 99;
    for (const auto& cfg : configs) {
        // Three full packets and a last one of 11 frames, so the damage also falls on a short
        // packet.
        const std::vector<int32_t> pcm = testSignal(cfg.channels, cfg.depth, 3 * 4096 + 11, 3);
        alac::Encoder enc(cfg.channels, cfg.depth, 48000);
        const auto packets = encodeAll(enc, pcm, cfg.channels);
        alac::Decoder dec;
        ASSERT_TRUE(dec.configure(enc.config()));
        // Holds exactly one full packet, which is why a larger frame count would mean a write past
        // the end.
        std::vector<int32_t> out(size_t(alac::kFramesPerPacket) * cfg.channels);
        size_t rejected = 0;
        for (const auto& packet : packets) {
            // An empty packet, two that end within the first bytes, one cut in the middle and one
            // that lacks just its last byte.
            for (size_t cut : {size_t(0), size_t(1), size_t(3), packet.size() / 2, packet.size() - 1}) {
                std::vector<uint8_t> p(packet.begin(), packet.begin() + long(cut));
                uint32_t frames = 0;
                if (!dec.decodePacket(p.data(), p.size(), out.data(), &frames))
                    ++rejected;
                else
                    EXPECT_LE(frames, alac::kFramesPerPacket);
            }
            for (int trial = 0; trial < 40; ++trial) {
                std::vector<uint8_t> p = packet;
                // One to four flips, by trial number. Two of them may hit the same bit and cancel
                // out, so a trial can leave the packet intact.
                for (int k = 0; k < 1 + trial % 4; ++k) {
                    lcg = lcg * 1664525u + 1013904223u;
                    // The byte is chosen from the upper 24 bits of the generator and the bit from
                    // its top three, which give 0 to 7.
                    p[(lcg >> 8) % p.size()] ^= uint8_t(1u << (lcg >> 29));
                }
                uint32_t frames = 0;
                if (dec.decodePacket(p.data(), p.size(), out.data(), &frames))
                    EXPECT_LE(frames, alac::kFramesPerPacket);
                else
                    ++rejected;
            }
        }
        EXPECT_GT(rejected, packets.size());  // truncation to 0..3 bytes at least is always caught
        // The decoder recovers at once: an intact packet after damage decodes exactly.
        uint32_t frames = 0;
        // The same decoder is used after the damage, so this fails if a rejected packet leaves
        // state behind that affects the next one.
        ASSERT_TRUE(dec.decodePacket(packets[0].data(), packets[0].size(), out.data(), &frames));
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(frames * cfg.channels), pcm.begin()));
    }
}

} // namespace

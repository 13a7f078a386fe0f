// How well the lossless encoder predicts strongly correlated material at a high sample rate:
// every channel of every packet gets a predictor (no fallback to coding the samples themselves),
// and the stream is smaller than ffmpeg's encoder makes it while ffmpeg still decodes it
// bit-exactly.
#include "platform/toolbox/alac/AlacBits.h"
#include "platform/toolbox/alac/AlacConfig.h"
#include "platform/toolbox/alac/AlacEncoder.h"
#include "tests/platform/toolbox/CafPackets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr unsigned kChannels = 2;
constexpr uint32_t kRate = 96000;

std::string tempPath(const std::string& name)
{
    const fs::path dir = fs::path(LORV_BUILD_DIR) / "tests" / "tmp-alac";
    fs::create_directories(dir);
    return (dir / name).string();
}

// Two seconds of two slowly beating tones, left-justified `depth`-bit samples: strongly
// correlated from one sample to the next, as music is at 96 kHz.
std::vector<int32_t> smoothTones(unsigned depth)
{
    const uint32_t frames = 2 * kRate;
    std::vector<int32_t> v(size_t(frames) * kChannels);
    const double full = std::ldexp(1.0, int(depth) - 1) - 1;
    const double pi = std::acos(-1.0);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        for (unsigned c = 0; c < kChannels; ++c) {
            const double s = 0.35 * std::sin(2 * pi * 440 * t + c) + 0.35 * std::sin(2 * pi * 550 * t) * (0.8 + 0.2 * std::sin(2 * pi * 3 * t));
            v[size_t(i) * kChannels + c] = int32_t(uint32_t(int32_t(std::lround(s * full))) << (32 - depth));
        }
    }
    return v;
}

// Two seconds of loud noise with nothing above 20 kHz, as 44.1 kHz material brought to 96 kHz
// has: white noise through a windowed-sinc low-pass.
std::vector<int32_t> bandLimitedNoise(unsigned depth)
{
    const uint32_t frames = 2 * kRate;
    const int taps = 127;
    const double pi = std::acos(-1.0), cutoff = 20000.0 / kRate;
    std::vector<double> h(taps);
    for (int k = 0; k < taps; ++k) {
        const double m = k - (taps - 1) / 2.0;
        const double sinc = m == 0 ? 2 * cutoff : std::sin(2 * pi * cutoff * m) / (pi * m);
        h[k] = sinc * (0.42 - 0.5 * std::cos(2 * pi * k / (taps - 1)) + 0.08 * std::cos(4 * pi * k / (taps - 1)));
    }
    const double full = std::ldexp(1.0, int(depth) - 1) - 1;
    std::vector<int32_t> v(size_t(frames) * kChannels);
    uint32_t lcg = 7;
    for (unsigned c = 0; c < kChannels; ++c) {
        std::vector<double> white(frames + taps);
        for (double& w : white) {
            lcg = lcg * 1664525u + 1013904223u;
            w = (int32_t(lcg) >> 8) / double(1 << 23);
        }
        for (uint32_t i = 0; i < frames; ++i) {
            double s = 0;
            for (int k = 0; k < taps; ++k)
                s += h[k] * white[i + k];
            v[size_t(i) * kChannels + c] = int32_t(uint32_t(int32_t(std::lround(0.6 * s * full))) << (32 - depth));
        }
    }
    return v;
}

// The predictor order of each channel of a stereo packet's element (no orders for a verbatim one).
std::vector<unsigned> predictorOrders(const std::vector<uint8_t>& packet)
{
    alac::BitReader in(packet.data(), packet.size());
    EXPECT_EQ(in.get(3), unsigned(alac::kCPE));
    in.skip(4 + 12);
    const bool partial = in.get(1);
    in.skip(2);
    if (in.get(1))
        return {};
    if (partial)
        in.skip(32);
    in.skip(16);  // stereo mixing
    std::vector<unsigned> orders;
    for (unsigned c = 0; c < kChannels; ++c) {
        in.skip(4 + 4 + 3);
        const unsigned order = in.get(5);
        orders.push_back(order);
        if (order != alac::kFirstDifferenceOrder)
            in.skip(16 * order);
    }
    return orders;
}

struct Case {
    const char* name;
    std::vector<int32_t> (*signal)(unsigned depth);
    unsigned depth;
    double largestRatio;  // our stream's size over ffmpeg's
};

class HighRate : public ::testing::TestWithParam<Case> {};

TEST_P(HighRate, EveryPacketIsPredictedAndTheStreamIsSmallerThanFfmpegs)
{
    const unsigned depth = GetParam().depth;
    const std::vector<int32_t> pcm = GetParam().signal(depth);
    const uint32_t frames = uint32_t(pcm.size() / kChannels);
    alac::Encoder enc(kChannels, depth, kRate);
    testcaf::Stream s;
    s.sampleRate = kRate;
    s.formatId = 0x616C6163;  // 'alac'
    s.formatFlags = depth == 16 ? 1 : 3;
    s.framesPerPacket = alac::kFramesPerPacket;
    s.channels = kChannels;
    s.cookie = alac::writeCookie(enc.config());
    std::vector<uint8_t> buf(enc.maxPacketBytes());
    size_t ourBytes = 0;
    for (uint32_t pos = 0; pos < frames; pos += alac::kFramesPerPacket) {
        const uint32_t n = std::min(alac::kFramesPerPacket, frames - pos);
        const size_t bytes = enc.encodePacket(pcm.data() + size_t(pos) * kChannels, n, buf.data());
        s.packets.emplace_back(buf.begin(), buf.begin() + bytes);
        ourBytes += bytes;
        const std::vector<unsigned> orders = predictorOrders(s.packets.back());
        ASSERT_EQ(orders.size(), kChannels) << "verbatim packet at frame " << pos;
        for (unsigned c = 0; c < kChannels; ++c)
            EXPECT_NE(orders[c], 0u) << "channel " << c << " of the packet at frame " << pos << " is unpredicted";
    }
    s.validFrames = frames;
    s.remainder = int32_t(s.packets.size() * alac::kFramesPerPacket - frames);

    REQUIRE_TOOLS("ffmpeg");
    const std::string base = tempPath(std::string("highrate-") + GetParam().name);
    ASSERT_TRUE(testcaf::write(base + ".caf", s));
    const std::string decode = "ffmpeg -nostdin -v error -y -i '" + base + ".caf' -f s32le -c:a pcm_s32le '" + base + ".s32'";
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
    const std::vector<uint8_t> decoded = testsupport::readBytes(base + ".s32");
    ASSERT_EQ(decoded.size(), pcm.size() * 4);
    EXPECT_EQ(std::memcmp(decoded.data(), pcm.data(), decoded.size()), 0) << "ffmpeg's decode differs";

    // ffmpeg's encoder on the same samples, at the same depth.
    {
        std::ofstream raw(base + ".in", std::ios::binary);
        for (const int32_t v : pcm) {
            const int32_t x = v >> (32 - depth);
            raw.write(reinterpret_cast<const char*>(&x), depth / 8);  // little-endian hosts
        }
    }
    const std::string encode = "ffmpeg -nostdin -v error -y -f s" + std::to_string(depth) + "le -ar 96000 -ac 2 -i '" +
                               base + ".in' -c:a alac -f caf '" + base + ".ffmpeg.caf'";
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    testcaf::Stream theirs;
    ASSERT_TRUE(testcaf::read(base + ".ffmpeg.caf", &theirs));
    size_t theirBytes = 0;
    for (const auto& p : theirs.packets)
        theirBytes += p.size();
    EXPECT_LE(double(ourBytes), GetParam().largestRatio * double(theirBytes)) << ourBytes << " against " << theirBytes;
}

// Tones are where float analysis failed; band-limited noise is where orders above 4 pay.
INSTANTIATE_TEST_SUITE_P(Signals, HighRate,
                         ::testing::Values(Case{"tones16", smoothTones, 16, 1.0}, Case{"tones24", smoothTones, 24, 1.0},
                                           Case{"noise16", bandLimitedNoise, 16, 0.9},
                                           Case{"noise24", bandLimitedNoise, 24, 0.95}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The AAC and MPEG audio decoders through the toolbox's C interface, against ffmpeg's decode of
// the same streams (made by the installed fdk-aac frontend and ffmpeg's MP3 encoder).
#include "platform/toolbox/api/AudioToolbox.h"
#include "tests/platform/toolbox/CafPackets.h"
#include "tests/platform/toolbox/ConverterDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

std::string tmp(const std::string& name)
{
    const auto dir = std::filesystem::path(LORV_BUILD_DIR) / "tests" / "tmp-decoders";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<float> ffmpegFloat(const std::string& path)
{
    const std::string raw = path + ".f32";
    EXPECT_TRUE(run("ffmpeg -nostdin -v error -y -i '" + path + "' -f f32le -c:a pcm_f32le '" + raw + "'"));
    const auto bytes = testsupport::readBytes(raw);
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// ADTS frames without their headers, and the AudioSpecificConfig the first header implies.
std::vector<std::vector<uint8_t>> adtsPackets(const std::vector<uint8_t>& f, std::vector<uint8_t>* asc)
{
    std::vector<std::vector<uint8_t>> packets;
    size_t p = 0;
    while (p + 7 <= f.size() && f[p] == 0xFF && (f[p + 1] & 0xF0) == 0xF0) {
        const unsigned header = (f[p + 1] & 1) ? 7 : 9;
        const unsigned length = unsigned(f[p + 3] & 3) << 11 | unsigned(f[p + 4]) << 3 | f[p + 5] >> 5;
        if (length < header || p + length > f.size())
            break;
        if (packets.empty()) {
            const unsigned aot = (f[p + 2] >> 6) + 1, sfi = (f[p + 2] >> 2) & 15;
            const unsigned chcfg = (f[p + 2] & 1) << 2 | f[p + 3] >> 6;
            const unsigned v = aot << 11 | sfi << 7 | chcfg << 3;
            *asc = {uint8_t(v >> 8), uint8_t(v)};
        }
        packets.emplace_back(f.begin() + long(p + header), f.begin() + long(p + length));
        p += length;
    }
    return packets;
}

AudioConverterRef decoder(AudioFormatID format, double rate, unsigned channels, unsigned fpp)
{
    AudioStreamBasicDescription in{rate, format, 0, 0, fpp, 0, channels, 0, 0};
    AudioStreamBasicDescription out{rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                    4 * channels, 1, 4 * channels, channels, 32, 0};
    AudioConverterRef c = nullptr;
    EXPECT_EQ(AudioConverterNew(&in, &out, &c), 0);
    return c;
}

// Best alignment of b against a within ±range frames (channel 0), and the correlation there.
std::pair<int, double> bestLag(const std::vector<float>& a, const std::vector<float>& b, unsigned ch, int range)
{
    const long n = long(std::min(a.size(), b.size()) / ch);
    std::pair<int, double> best{0, -2};
    for (int lag = -range; lag <= range; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (long i = 4096; i + 4096 < n; ++i) {
            const long j = i + lag;
            const double x = a[size_t(i) * ch], y = b[size_t(j) * ch];
            ab += x * y, aa += x * x, bb += y * y;
        }
        const double r = ab / std::sqrt(aa * bb + 1e-30);
        if (r > best.second)
            best = {lag, r};
    }
    return best;
}

class AacDecoding : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOLS("aac-enc", "ffmpeg", "sox");
    }
    // Encodes two seconds of two tones with the fdk frontend; returns the ADTS file.
    std::string encode(const std::string& name, int aot, int rate, int bitrate)
    {
        const std::string wav = tmp(name + ".wav"), aac = tmp(name + ".aac");
        EXPECT_TRUE(run("sox -n -r " + std::to_string(rate) + " -b 16 -c 2 '" + wav +
                        "' synth 2 sine 440 sine 1250 vol 0.4"));
        EXPECT_TRUE(run("aac-enc -t " + std::to_string(aot) + " -r " + std::to_string(bitrate) + " '" + wav + "' '" + aac + "'"));
        return aac;
    }
};

TEST_F(AacDecoding, LowComplexityMatchesFfmpegSampleForSample)
{
    const std::string aac = encode("lc", 2, 44100, 128000);
    std::vector<uint8_t> asc;
    const auto packets = adtsPackets(testsupport::readBytes(aac), &asc);
    ASSERT_GT(packets.size(), 50u);
    AudioConverterRef c = decoder(kAudioFormatMPEG4AAC, 44100, 2, 1024);
    ASSERT_EQ(AudioConverterSetProperty(c, kAudioConverterDecompressionMagicCookie, UInt32(asc.size()), asc.data()), 0);
    const auto ours = testdrive::decodeAll<float>(c, packets, 2, 1000);
    const auto theirs = ffmpegFloat(aac);
    ASSERT_EQ(ours.size(), packets.size() * 1024 * 2);
    ASSERT_EQ(theirs.size(), ours.size());
    double maxDiff = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        maxDiff = std::max(maxDiff, double(std::fabs(ours[i] - theirs[i])));
    EXPECT_LT(maxDiff, 3.0 / 32768) << "16-bit decode differs from ffmpeg's beyond rounding";

    // After a reset the stream decodes the same from its start.
    AudioConverterReset(c);
    const auto again = testdrive::decodeAll<float>(c, packets, 2, 4096);
    EXPECT_EQ(again, ours);
    AudioConverterDispose(c);
}

struct HeCase {
    const char* name;
    int aot;
    AudioFormatID format;
};

class HeDecoding : public AacDecoding, public ::testing::WithParamInterface<HeCase> {};

TEST_P(HeDecoding, DecodesAtTheFullRateAlignedWithFfmpeg)
{
    const HeCase hc = GetParam();
    const std::string aac = encode(hc.name, hc.aot, 44100, hc.aot == 5 ? 64000 : 32000);
    std::vector<uint8_t> asc;
    const auto packets = adtsPackets(testsupport::readBytes(aac), &asc);
    ASSERT_GT(packets.size(), 20u);
    AudioConverterRef c = decoder(hc.format, 44100, 2, 2048);
    ASSERT_EQ(AudioConverterSetProperty(c, kAudioConverterDecompressionMagicCookie, UInt32(asc.size()), asc.data()), 0);
    const auto ours = testdrive::decodeAll<float>(c, packets, 2, 1500);
    EXPECT_EQ(ours.size(), packets.size() * 2048 * 2);
    // A reset re-arms the delay compensation: the stream decodes the same again.
    AudioConverterReset(c);
    EXPECT_EQ(testdrive::decodeAll<float>(c, packets, 2, 333), ours);
    AudioConverterDispose(c);
    // ffmpeg's decoder leaves the SBR delay (962 frames) in; ours compensates it.
    const auto theirs = ffmpegFloat(aac);
    const auto [lag, r] = bestLag(ours, theirs, 2, 2048);
    EXPECT_GT(r, 0.95);
    EXPECT_GE(lag, 900);  // without compensation the two would line up
    EXPECT_LE(lag, 1100);
    std::printf("%s: ffmpeg's decode lags ours by %d frames (r=%.4f)\n", hc.name, lag, r);
}

// Amplitude of a tone of frequency f in channel c of x.
double toneAmplitude(const std::vector<float>& x, unsigned ch, unsigned c, double f, double rate)
{
    double s = 0, co = 0;
    const size_t n = x.size() / ch;
    for (size_t i = n / 4; i < 3 * n / 4; ++i) {
        s += x[i * ch + c] * std::sin(2 * M_PI * f * double(i) / rate);
        co += x[i * ch + c] * std::cos(2 * M_PI * f * double(i) / rate);
    }
    return 2 * std::hypot(s, co) / double(n / 2);
}

TEST_F(AacDecoding, StreamWithUndeclaredSbrDecodesAtTheDeclaredCoreRate)
{
    // The ADTS header of an HE stream only announces AAC at the core rate; declared that way,
    // the stream must still decode to 1024 frames a packet at 22050 Hz with its tones in place.
    const std::string aac = encode("implicit", 5, 44100, 64000);
    std::vector<uint8_t> asc;
    const auto packets = adtsPackets(testsupport::readBytes(aac), &asc);
    ASSERT_GT(packets.size(), 20u);
    AudioConverterRef c = decoder(kAudioFormatMPEG4AAC, 22050, 2, 1024);
    ASSERT_EQ(AudioConverterSetProperty(c, kAudioConverterDecompressionMagicCookie, UInt32(asc.size()), asc.data()), 0);
    const auto ours = testdrive::decodeAll<float>(c, packets, 2, 1000);
    // The converter has seen what the declaration hid: the richer reading comes first.
    AudioFormatListItem readings[3]{};
    UInt32 size = sizeof readings;
    ASSERT_EQ(AudioConverterGetProperty(c, kAudioConverterPropertyFormatList, &size, readings), 0);
    ASSERT_EQ(size, 2 * sizeof(AudioFormatListItem));
    EXPECT_EQ(readings[0].mASBD.mFormatID, kAudioFormatMPEG4AAC_HE);
    EXPECT_EQ(readings[0].mASBD.mSampleRate, 44100);
    EXPECT_EQ(readings[0].mASBD.mFramesPerPacket, 2048u);
    EXPECT_EQ(readings[0].mASBD.mChannelsPerFrame, 2u);
    EXPECT_EQ(readings[1].mASBD.mFormatID, kAudioFormatMPEG4AAC);
    AudioConverterDispose(c);
    EXPECT_EQ(ours.size(), packets.size() * 1024 * 2);
    EXPECT_NEAR(toneAmplitude(ours, 2, 0, 440, 22050), 0.4, 0.05);
    EXPECT_NEAR(toneAmplitude(ours, 2, 1, 1250, 22050), 0.4, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Profiles, HeDecoding,
                         ::testing::Values(HeCase{"he", 5, kAudioFormatMPEG4AAC_HE}, HeCase{"heps", 29, kAudioFormatMPEG4AAC_HE_V2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AacDecoding, DamagedPacketsKeepTheLengthAndNeverCrash)
{
    const std::string aac = encode("damaged", 2, 44100, 96000);
    std::vector<uint8_t> asc;
    auto packets = adtsPackets(testsupport::readBytes(aac), &asc);
    ASSERT_GT(packets.size(), 20u);
    uint32_t lcg = 5;
    for (size_t i = 0; i < packets.size(); ++i) {
        auto& p = packets[i];
        if (i % 3 == 0)
            p.resize(p.size() / 3);  // truncated
        else if (i % 3 == 1)
            for (int k = 0; k < 8; ++k) {
                lcg = lcg * 1664525u + 1013904223u;
                p[lcg % p.size()] ^= uint8_t(1u << (lcg >> 29));
            }
    }
    packets[5].clear();
    AudioConverterRef c = decoder(kAudioFormatMPEG4AAC, 44100, 2, 1024);
    ASSERT_EQ(AudioConverterSetProperty(c, kAudioConverterDecompressionMagicCookie, UInt32(asc.size()), asc.data()), 0);
    const auto ours = testdrive::decodeAll<float>(c, packets, 2, 1000);
    EXPECT_EQ(ours.size(), packets.size() * 1024 * 2);
    // Each packet cut short is refused and counted; a flipped bit may still decode. The sound
    // packets in between are not refused for the damage around them.
    UInt32 damaged = 0, size = sizeof damaged;
    ASSERT_EQ(AudioConverterGetProperty(c, kAudioConverterPropertyDamagedPacketCount, &size, &damaged), 0);
    EXPECT_GE(damaged, (packets.size() + 2) / 3);
    EXPECT_LE(damaged, packets.size() - packets.size() / 3 + 1);
    AudioConverterDispose(c);
}

// A damaged packet can decode with bytes to spare, which the library then reads as one more
// access unit and refuses. That must not stop the decoder: the packets behind a damaged stretch
// decode as they would without it, and only the packets that do not decode count as damaged.
TEST_F(AacDecoding, PacketsAfterADamagedStretchDecodeAsWithoutIt)
{
    const std::string aac = encode("stretch", 2, 44100, 96000);
    std::vector<uint8_t> asc;
    const auto whole = adtsPackets(testsupport::readBytes(aac), &asc);
    ASSERT_GT(whole.size(), 80u);
    constexpr size_t kFirstHit = 30, kHits = 11;
    auto damagedPackets = whole;
    uint32_t lcg = 5;
    unsigned broken = 0;  // the packets cut short or with flipped bits
    for (size_t i = kFirstHit; i < kFirstHit + kHits; ++i) {
        auto& p = damagedPackets[i];
        if (i % 3 == 0) {
            p.resize(p.size() / 3);
            ++broken;
        } else if (i % 3 == 1) {
            for (int k = 0; k < 8; ++k) {
                lcg = lcg * 1664525u + 1013904223u;
                p[lcg % p.size()] ^= uint8_t(1u << (lcg >> 29));
            }
            ++broken;
        } else {
            p.insert(p.end(), 32, 0x5A);  // a sound access unit with stray bytes behind it
        }
    }
    auto decodeCounting = [&](const std::vector<std::vector<uint8_t>>& packets, UInt32* damaged) {
        AudioConverterRef c = decoder(kAudioFormatMPEG4AAC, 44100, 2, 1024);
        EXPECT_EQ(AudioConverterSetProperty(c, kAudioConverterDecompressionMagicCookie, UInt32(asc.size()), asc.data()), 0);
        const auto pcm = testdrive::decodeAll<float>(c, packets, 2, 1000);
        UInt32 size = sizeof *damaged;
        EXPECT_EQ(AudioConverterGetProperty(c, kAudioConverterPropertyDamagedPacketCount, &size, damaged), 0);
        AudioConverterDispose(c);
        return pcm;
    };
    UInt32 damagedInWhole = 1, damaged = 0;
    const auto reference = decodeCounting(whole, &damagedInWhole);
    const auto ours = decodeCounting(damagedPackets, &damaged);
    EXPECT_EQ(damagedInWhole, 0u);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_GE(damaged, 4u);  // the packets cut short
    EXPECT_LE(damaged, broken);
    // From a few packets past the stretch to the end, the two decodes are the same sound.
    double diff = 0, level = 0;
    for (size_t i = (kFirstHit + kHits + 4) * 1024 * 2; i < ours.size(); ++i) {
        diff += double(ours[i] - reference[i]) * double(ours[i] - reference[i]);
        level += double(reference[i]) * double(reference[i]);
    }
    EXPECT_GT(level, 0.0);
    EXPECT_LT(std::sqrt(diff / (level + 1e-30)), 1e-3);
}

// The frames of an MPEG audio file without tags or an info frame.
std::vector<std::vector<uint8_t>> mpegFrames(const std::vector<uint8_t>& f)
{
    static const unsigned kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    static const unsigned kKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    std::vector<std::vector<uint8_t>> frames;
    size_t p = 0;
    while (p + 4 <= f.size() && f[p] == 0xFF && (f[p + 1] & 0xE0) == 0xE0) {
        const unsigned version = (f[p + 1] >> 3) & 3, layer = 4 - ((f[p + 1] >> 1) & 3);
        const unsigned bi = f[p + 2] >> 4, ri = (f[p + 2] >> 2) & 3, pad = (f[p + 2] >> 1) & 1;
        if (version == 1 || layer == 4 || bi == 0 || bi == 15 || ri == 3)
            break;
        const bool mpeg1 = version == 3;
        const unsigned rate = kRates[mpeg1 ? 0 : version == 2 ? 1 : 2][ri];
        const unsigned bps = kKbps[mpeg1 ? 0 : 1][layer - 1][bi] * 1000;
        const size_t len = layer == 1 ? (12 * bps / rate + pad) * 4 : (layer == 3 && !mpeg1 ? 72 : 144) * bps / rate + pad;
        if (p + len > f.size())
            break;
        frames.emplace_back(f.begin() + long(p), f.begin() + long(p + len));
        p += len;
    }
    return frames;
}

struct MpegCase {
    const char* name;
    const char* encoder;  // ffmpeg arguments
    AudioFormatID format;
    double rate;
    unsigned channels, framesPerPacket;
};

class MpegDecoding : public ::testing::TestWithParam<MpegCase> {};

TEST_P(MpegDecoding, MatchesFfmpegAndSurvivesDamage)
{
    REQUIRE_TOOLS("ffmpeg", "sox");
    const MpegCase mc = GetParam();
    const std::string wav = tmp(std::string(mc.name) + ".wav"), file = tmp(std::string(mc.name) + ".mpa");
    ASSERT_TRUE(run("sox -n -r " + std::to_string(int(mc.rate)) + " -b 16 -c " + std::to_string(mc.channels) + " '" + wav +
                    "' synth 3 sine 440 sine 1250 vol 0.4"));
    ASSERT_TRUE(run("ffmpeg -nostdin -v error -y -i '" + wav + "' " + mc.encoder + " -f " +
                    (mc.format == kAudioFormatMPEGLayer3 ? "mp3 -write_xing 0 -id3v2_version 0" : "mp2") + " '" + file + "'"));
    auto frames = mpegFrames(testsupport::readBytes(file));
    ASSERT_GT(frames.size(), 40u);
    AudioConverterRef c = decoder(mc.format, mc.rate, mc.channels, mc.framesPerPacket);
    const auto ours = testdrive::decodeAll<float>(c, frames, mc.channels, 1000);
    ASSERT_EQ(ours.size(), frames.size() * mc.framesPerPacket * mc.channels);
    // Both decoders start at the first frame: same samples at the same places.
    const auto theirs = ffmpegFloat(file);
    const size_t n = std::min(ours.size(), theirs.size());
    ASSERT_GT(n, ours.size() * 9 / 10);
    double maxDiff = 0;
    for (size_t i = 0; i < n; ++i)
        maxDiff = std::max(maxDiff, double(std::fabs(ours[i] - theirs[i])));
    EXPECT_LT(maxDiff, 1e-3);

    // A truncated frame and a frame with a damaged header become silence in their place; the
    // frames after them (once the bit reservoir has refilled) come out unchanged and unshifted.
    const size_t fpp = mc.framesPerPacket * mc.channels;
    frames[20].resize(frames[20].size() / 2);
    frames[30][2] ^= 0xF0;
    frames[35].clear();
    AudioConverterReset(c);
    const auto damaged = testdrive::decodeAll<float>(c, frames, mc.channels, 1000);
    AudioConverterDispose(c);
    ASSERT_EQ(damaged.size(), ours.size());
    maxDiff = 0;
    for (size_t i = 40 * fpp; i < ours.size(); ++i)
        maxDiff = std::max(maxDiff, double(std::fabs(damaged[i] - ours[i])));
    EXPECT_LT(maxDiff, 1e-4);
    for (size_t i = 20 * fpp; i < 21 * fpp; ++i)
        ASSERT_EQ(damaged[i], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, MpegDecoding,
    ::testing::Values(MpegCase{"mp3_44k_stereo", "-c:a libmp3lame -b:a 128k", kAudioFormatMPEGLayer3, 44100, 2, 1152},
                      MpegCase{"mp3_22k_mono", "-c:a libmp3lame -b:a 48k", kAudioFormatMPEGLayer3, 22050, 1, 576},
                      MpegCase{"mp2_48k_stereo", "-c:a mp2 -b:a 192k", kAudioFormatMPEGLayer2, 48000, 2, 1152}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketDecoders, UnsupportedPairsAreRefused)
{
    AudioStreamBasicDescription in{44100, fourcc("ac-3"), 0, 0, 1536, 0, 2, 0, 0};
    AudioStreamBasicDescription out{44100, kAudioFormatLinearPCM, 9, 8, 1, 8, 2, 32, 0};
    AudioConverterRef c = nullptr;
    EXPECT_EQ(AudioConverterNew(&in, &out, &c), kAudioConverterErr_FormatNotSupported);
    in.mFormatID = kAudioFormatMPEGLayer3;
    out.mSampleRate = 48000;
    EXPECT_EQ(AudioConverterNew(&in, &out, &c), kAudioConverterErr_FormatNotSupported);
}

} // namespace

// Every multichannel layout the AAC encoder offers, and 7.1 with rear surrounds, goes through the
// program to ADTS and M4A. Each source channel carries its own tone; an independent decoder must
// find each tone in the channel it belongs to, and our own decoder must agree with it per channel.
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <vector>

namespace {

using namespace testsupport;

constexpr unsigned kRate = 48000;
constexpr unsigned kFrames = kRate; // one second
constexpr uint32_t kLfeBit = 0x8;

// The tone of source channel c (in file order); the LFE gets a tone below the LFE band limit.
std::vector<double> tonesFor(unsigned channels, uint32_t mask)
{
    std::vector<double> tones;
    unsigned bitIndex = 0;
    for (unsigned c = 0; c < channels; ++c) {
        while (mask && !(mask & (1u << bitIndex)))
            ++bitIndex;
        const bool lfe = mask && (1u << bitIndex) == kLfeBit;
        tones.push_back(lfe ? 80.0 : 300.0 + 150.0 * c);
        ++bitIndex;
    }
    return tones;
}

void put16(std::ofstream& out, uint16_t v) { out.put(char(v & 0xFF)), out.put(char(v >> 8)); }
void put32(std::ofstream& out, uint32_t v) { put16(out, uint16_t(v & 0xFFFF)), put16(out, uint16_t(v >> 16)); }

// A 16-bit WAV; mask 0 writes a plain header (the reader then assumes the default layout).
void writeWav(const std::string& path, const std::vector<double>& tones, uint32_t mask)
{
    const unsigned channels = unsigned(tones.size());
    const uint32_t dataBytes = kFrames * channels * 2;
    const uint32_t fmtBytes = mask ? 40 : 16;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4), put32(out, 4 + 8 + fmtBytes + 8 + dataBytes), out.write("WAVEfmt ", 8);
    put32(out, fmtBytes);
    put16(out, mask ? 0xFFFE : 1), put16(out, uint16_t(channels)), put32(out, kRate);
    put32(out, kRate * channels * 2), put16(out, uint16_t(channels * 2)), put16(out, 16);
    if (mask) {
        static const unsigned char pcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        put16(out, 22), put16(out, 16), put32(out, mask);
        out.write(reinterpret_cast<const char*>(pcmGuid), 16);
    }
    out.write("data", 4), put32(out, dataBytes);
    for (unsigned f = 0; f < kFrames; ++f)
        for (double tone : tones)
            put16(out, uint16_t(int16_t(std::lround(6000.0 * std::sin(2 * M_PI * tone * f / kRate)))));
}

std::vector<float> readFloats(const std::string& path)
{
    std::string bytes = readText(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

double tonePower(const std::vector<float>& pcm, unsigned channels, unsigned channel, double tone)
{
    const size_t frames = pcm.size() / channels;
    const double w = 2 * M_PI * tone / kRate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    // Skip the edges, where priming and padding live.
    for (size_t f = frames / 8; f < frames - frames / 8; ++f) {
        const double s = pcm[f * channels + channel] + k * s1 - s2;
        s2 = s1, s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Index of the source tone that dominates the channel, or -1 when none carries 90% of the power.
int dominantTone(const std::vector<float>& pcm, unsigned channels, unsigned channel, const std::vector<double>& tones)
{
    std::vector<double> power;
    double total = 0;
    for (double tone : tones)
        total += power.emplace_back(tonePower(pcm, channels, channel, tone));
    const size_t best = size_t(std::max_element(power.begin(), power.end()) - power.begin());
    return total > 0 && power[best] > 0.9 * total ? int(best) : -1;
}

struct LayoutCase {
    const char* name;
    unsigned channels;
    uint32_t mask; // 0: no mask in the file
    // Source channel found at each channel of the independent decoder's output. That decoder
    // names the two front pairs of the 7-front-channel configuration the other way round.
    std::vector<int> independentOrder;
};

const LayoutCase kCases[] = {
    {"3.0", 3, 0x7, {0, 1, 2}},
    {"4.0", 4, 0x107, {0, 1, 2, 3}},
    {"5.0", 5, 0x37, {0, 1, 2, 3, 4}},
    {"5.1 side", 6, 0x60F, {0, 1, 2, 3, 4, 5}},
    {"6.1", 7, 0x13F, {0, 1, 2, 3, 4, 5, 6}},
    {"7.1 front centres", 8, 0xFF, {6, 7, 2, 3, 4, 5, 0, 1}},
    {"7.1 rear surrounds", 8, 0x63F, {0, 1, 2, 3, 4, 5, 6, 7}},
    {"8 channels, no mask", 8, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
};

TEST(MultichannelRoundTrip, EveryChannelLandsWhereItBelongs)
{
    REQUIRE_TOOLS("ffmpeg");
    // One case failing to encode must not hide the others.
    for (const LayoutCase& c : kCases) [&] {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::vector<double> tones = tonesFor(c.channels, c.mask ? c.mask : 0x63F);
        writeWav(dir.file("in.wav"), tones, c.mask);
        for (const char* output : {"out.aac", "out.m4a"}) {
            SCOPED_TRACE(output);
            const std::string adts = std::string(output) == "out.aac" ? "--adts " : "";
            Result enc = runLorv(dir, adts + "in.wav -o " + output);
            ASSERT_EQ(enc.code, 0) << enc.err;
            Result dec = runShell(dir, std::string("ffmpeg -v error -y -i ") + output + " -f f32le -c:a pcm_f32le ff.f32");
            ASSERT_EQ(dec.code, 0) << dec.err;
            const std::vector<float> independent = readFloats(dir.file("ff.f32"));
            ASSERT_GT(independent.size(), size_t(kFrames) * c.channels / 2);
            for (unsigned ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(dominantTone(independent, c.channels, ch, tones), c.independentOrder[ch]) << "channel " << ch;

            // Our decoder writes the source's channel order; it must match the independent decode
            // channel by channel (M4A only: there both decoders trim the priming).
            Result own = runLorv(dir, std::string("-D ") + output + " -o own.wav");
            ASSERT_EQ(own.code, 0) << own.err;
            Result raw = runShell(dir, "ffmpeg -v error -y -i own.wav -f f32le -c:a pcm_f32le own.f32");
            ASSERT_EQ(raw.code, 0) << raw.err;
            const std::vector<float> ours = readFloats(dir.file("own.f32"));
            for (unsigned ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(dominantTone(ours, c.channels, ch, tones), int(ch)) << "our decode, channel " << ch;
            if (adts.empty()) {
                // The independent decoder keeps a few frames of the final packet beyond the
                // stated length; both start at the first source frame.
                const size_t frames = std::min(ours.size(), independent.size()) / c.channels;
                ASSERT_GE(frames, size_t(kFrames));
                for (unsigned ch = 0; ch < c.channels; ++ch) {
                    const unsigned src = unsigned(c.independentOrder[ch]);
                    double worst = 0;
                    for (size_t f = 0; f < frames; ++f)
                        worst = std::max(worst, double(std::fabs(ours[f * c.channels + src] - independent[f * c.channels + ch])));
                    EXPECT_LT(worst, 0.005) << "source channel " << src;
                }
            }
        }
    }();
}

} // namespace

/*
 * Tabulates the sample rates, channel layouts and bit rates of the two AAC profiles and derives
 * default, clamped and automatic settings from them. The bit rate functions share bitRates, which
 * filters one ladder by profile, rate and layout, so a default or limit comes from the same list a
 * caller is shown. The lists are constant statics, so no call depends on an earlier one.
 */
#include "platform/toolbox/aac/AacTables.h"

#include <algorithm>
#include <cmath>

namespace toolbox::aac {

namespace {

// In kbit/s and ascending: bitRates keeps this order, and clampBitRate takes its limits from the
// first and last entry left.
const UInt32 kLadder[] = {8,   12,  16,  20,  24,  28,  32,  40,  48,  56,  64,  72,  80,  96, 112,
                          128, 144, 160, 192, 224, 256, 288, 320, 384, 448, 512, 576, 640, 768};

} // namespace

const std::vector<UInt32>& sampleRates(Profile profile)
{
    static const std::vector<UInt32> lc = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    static const std::vector<UInt32> he = {32000, 44100, 48000};
    return profile == Profile::lowComplexity ? lc : he;
}

bool isListedRate(Profile profile, Float64 rate)
{
    // The comparison is exact, so 44100.5 is not listed.
    for (UInt32 r : sampleRates(profile))
        if (rate == r)
            return true;
    return false;
}

const std::vector<Layout>& layouts()
{
    static const std::vector<Layout> list = {
        {kAudioChannelLayoutTag_Mono, 1, 1, 1},       {kAudioChannelLayoutTag_Stereo, 2, 2, 2},
        {kAudioChannelLayoutTag_MPEG_3_0_B, 3, 3, 3}, {kAudioChannelLayoutTag_MPEG_4_0_B, 4, 4, 4},
        {kAudioChannelLayoutTag_MPEG_5_0_D, 5, 5, 5}, {kAudioChannelLayoutTag_MPEG_5_1_D, 6, 5, 6},
        {kAudioChannelLayoutTag_AAC_6_1, 7, 6, 11},   {kAudioChannelLayoutTag_MPEG_7_1_B, 8, 7, 7},
    };
    return list;
}

// The result points into the static list, so it stays valid and the caller must not free it; an
// unlisted tag gives null.
const Layout* findLayout(AudioChannelLayoutTag tag)
{
    for (const Layout& l : layouts())
        if (l.tag == tag)
            return &l;
    return nullptr;
}

const Layout* defaultLayout(UInt32 channels)
{
    // The first match wins, so a second layout with the same channel count would have to follow
    // the preferred one.
    for (const Layout& l : layouts())
        if (l.channels == channels)
            return &l;
    return nullptr;
}

std::vector<UInt32> bitRates(Profile profile, UInt32 sampleRate, const Layout& layout)
{
    const UInt32 e = layout.effectiveChannels;
    // Rounds down to whole kbit/s: 22050 Hz mono gives 132, so the LC list ends at 128000.
    const UInt32 frameLimit = UInt32(6ull * sampleRate * e / 1000);
    UInt32 lo, hi;
    if (profile == Profile::lowComplexity) {
        lo = (sampleRate < 32000 ? 8 : 16) * e;
        hi = std::min(frameLimit, 160 * e);
    } else {
        lo = 12 * e;
        hi = std::min(frameLimit, 40 * e);
    }
    std::vector<UInt32> list;
    for (UInt32 k : kLadder)
        if (k >= lo && k <= hi)
            list.push_back(k * 1000);
    return list;
}

UInt32 defaultBitRate(Profile profile, UInt32 sampleRate, const Layout& layout)
{
    std::vector<UInt32> list = bitRates(profile, sampleRate, layout);
    return list.empty() ? 0 : list[list.size() / 2];
}

UInt32 clampBitRate(Profile profile, UInt32 sampleRate, const Layout& layout, UInt32 bitRate)
{
    std::vector<UInt32> list = bitRates(profile, sampleRate, layout);
    // Must come before front() and back(), which are undefined on an empty list.
    if (list.empty())
        return 0;
    if (bitRate == 0)
        return list[list.size() / 2];
    // A value between two entries passes unchanged: 100000 for LC 44100 Hz stereo stays 100000.
    return std::clamp(bitRate, list.front(), list.back());
}

// The quality scale runs over the engine's VBR modes 2 to 5. Mode 1 is left out: on stereo,
// mono and multichannel material (noise and music alike, 32 to 48 kHz) it gives larger files
// than mode 2, and at 32 kHz even than mode 3, so a lower quality would cost more bits. From mode
// 2 up, size grows with the mode, and so does the file size with the quality.
int vbrMode(UInt32 q)
{
    return q <= 45 ? 2 : q <= 63 ? 3 : q <= 81 ? 4 : 5;
}

UInt32 vbrBitRateEstimate(UInt32 q, const Layout& layout)
{
    static const UInt32 perChannel[] = {32000, 40000, 56000, 72000, 112000};
    // Modes count from 1, hence the offset: quality 50 is mode 3, 56000 per channel, 112000 for
    // stereo.
    return perChannel[vbrMode(q) - 1] * layout.effectiveChannels;
}

bool afterburner(UInt32 codecQuality) { return codecQuality >= 64; }

UInt32 automaticSampleRate(Profile profile, Float64 inputRate, UInt32 bitRate, const Layout& layout)
{
    const std::vector<UInt32>& rates = sampleRates(profile);
    UInt32 choice = rates.front();
    double best = std::abs(inputRate - rates.front());
    for (UInt32 r : rates) {
        double d = std::abs(inputRate - r);
        // Strictly less, so that on a tie the lower rate, met first, stays.
        if (d < best) {
            best = d;
            choice = r;
        }
    }
    if (bitRate == 0)
        return choice;
    const UInt32 b = bitRate / layout.effectiveChannels;
    UInt32 preferred = choice;
    if (profile == Profile::lowComplexity) {
        preferred = b <= 8000 ? 8000 : b <= 12000 ? 11025 : b <= 16000 ? 16000 : b <= 24000 ? 22050
                  : b <= 32000 ? 32000 : choice;
    } else {
        preferred = b <= 16000 ? 32000 : choice;
    }
    // The bit rate may only lower the rate: 8000 Hz input at 30000 per channel prefers 32000 but
    // stays at 8000.
    return std::min(choice, preferred);
}

} // namespace toolbox::aac

// The AAC encoders' configuration space. Every table here is a fixed function of the
// configuration, so that a listing of it shows only settings that really encode.
//
// Sample rates (kAudioCodecPropertyAvailableOutputSampleRates, {r, r} each, ascending):
//   LC: 8000 11025 12000 16000 22050 24000 32000 44100 48000
//   HE: 32000 44100 48000 (the output rate; the AAC core runs at half of it)
//
// Channel layouts (kAudioCodecPropertyAvailableOutputChannelLayoutTags, LC and HE alike): those
// the encoder writes as a standard MPEG channel configuration, channels in that configuration's
// element order:
//   Mono (C)                      Stereo (L R)              MPEG_3_0_B (C L R)
//   MPEG_4_0_B (C L R Cs)         MPEG_5_0_D (C L R Ls Rs)  MPEG_5_1_D (C L R Ls Rs LFE)
//   AAC_6_1 (C L R Ls Rs Cs LFE)  MPEG_7_1_B (C Lc Rc L R Ls Rs LFE)
// Without a layout set, a converter takes the one above with its channel count.
//
// Bit rates (kAudioConverterApplicableEncodeBitRates, {r, r} in bit/s, ascending): the ladder
//   8 12 16 20 24 28 32 40 48 56 64 72 80 96 112 128 144 160 192 224 256 288 320 384 448 512 576
//   640 768 kbit/s
// restricted to [lo, hi], with e the channels other than LFE and fs the output rate in Hz:
//   LC: lo = 8·e below 32 kHz, else 16·e;  hi = min(6·fs·e / 1000, 160·e)
//   HE: lo = 12·e;                         hi = min(6·fs·e / 1000, 40·e)
// (6 bits per sample and channel is the AAC frame limit of 6144 bits per channel.) E.g. LC
// 44100 Hz stereo: 32..320; LC 8000 Hz mono: 8..48; HE 44100 Hz stereo: 24..80.
// kAudioConverterEncodeBitRate 0 means the middle entry (index count / 2); other values are
// clamped to [first, last] entry.
//
// Rate control (kAudioCodecPropertyBitRateControlMode):
//   CBR, ABR, CVBR: the encoder's constant-rate mode with its bit reservoir, at the bit rate;
//   TVBR (LC only): the encoder's quality modes 1..5 from kAudioCodecPropertySoundQualityForVBR
//     0-27 -> 1, 28-45 -> 2, 46-63 -> 3, 64-81 -> 4, 82-127 -> 5;
//     the bit rate then reads e × 32, 40, 56, 72, 112 kbit/s for modes 1..5 (an estimate).
// Codec quality (kAudioConverterCodecQuality, 0..127): 64 and above enables the encoder's
// analysis-by-synthesis refinement ("afterburner"); the value itself is kept and read back.
//
// Automatic output rate (an output description with sample rate 0): the listed rate nearest the
// input rate (the lower on a tie). In CBR/ABR/CVBR with a bit rate set, the rate is lowered for
// low per-channel bit rates b = bit rate / e:
//   LC: b <= 8000 -> 8000, <= 12000 -> 11025, <= 16000 -> 16000, <= 24000 -> 22050,
//       <= 32000 -> 32000;   HE: b <= 16000 -> 32000;
// never above the first choice. Until a bit rate is set, bit-rate lists are those of the first
// choice.
//
// Delay: LC streams carry exactly 2112 frames of priming; HE streams 2112 frames in core units
// (4224 at the output rate, for a decoder that compensates its SBR delay).
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"

#include <vector>

namespace toolbox::aac {

enum class Profile { lowComplexity, highEfficiency };

struct Layout {
    AudioChannelLayoutTag tag;
    UInt32 channels;
    UInt32 effectiveChannels;  // without LFE
    int encoderMode;           // the encoder library's channel mode
};

const std::vector<UInt32>& sampleRates(Profile profile);
bool isListedRate(Profile profile, Float64 rate);

const std::vector<Layout>& layouts();
const Layout* findLayout(AudioChannelLayoutTag tag);
const Layout* defaultLayout(UInt32 channels);

std::vector<UInt32> bitRates(Profile profile, UInt32 sampleRate, const Layout& layout);
UInt32 defaultBitRate(Profile profile, UInt32 sampleRate, const Layout& layout);
UInt32 clampBitRate(Profile profile, UInt32 sampleRate, const Layout& layout, UInt32 bitRate);

int vbrMode(UInt32 soundQuality);
UInt32 vbrBitRateEstimate(UInt32 soundQuality, const Layout& layout);
bool afterburner(UInt32 codecQuality);

// The output rate for an automatic rate: bitRate 0 means none set (or TVBR).
UInt32 automaticSampleRate(Profile profile, Float64 inputRate, UInt32 bitRate, const Layout& layout);

constexpr UInt32 kPrimingFrames = 2112;           // core units
constexpr UInt32 kMaxBytesPerChannel = 768;       // 6144 bits

} // namespace toolbox::aac

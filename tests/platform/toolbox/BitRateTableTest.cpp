// Every combination the encoders list (rate x layout x bit rate) really configures the encoder
// library as promised, so listings never offer a setting that fails or silently changes.
#include "tests/platform/toolbox/ToolboxTestSupport.h"

#include <gtest/gtest.h>

using namespace toolboxtest;

namespace {

// Asks for the byte size first, then fetches that many bytes, so T must be the property's own
// element type: AudioValueRange is two doubles, so 48 bytes give 3 entries. A failed query is
// recorded without stopping the test; callers that need entries check for an empty list
// themselves.
template <class T>
std::vector<T> codecList(AudioCodec codec, AudioCodecPropertyID id)
{
    UInt32 size = 0;
    Boolean w;
    EXPECT_EQ(AudioCodecGetPropertyInfo(codec, id, &size, &w), 0);
    std::vector<T> v(size / sizeof(T));
    EXPECT_EQ(AudioCodecGetProperty(codec, id, &size, v.data()), 0);
    return v;
}

// Same two-step read on a converter. The answer belongs to the converter's current settings, so
// set the layout and bit rate mode before calling when they matter.
std::vector<AudioValueRange> bitRates(AudioConverterRef c)
{
    UInt32 size = 0;
    Boolean w;
    EXPECT_EQ(AudioConverterGetPropertyInfo(c, kAudioConverterApplicableEncodeBitRates, &size, &w), 0);
    std::vector<AudioValueRange> v(size / sizeof(AudioValueRange));
    EXPECT_EQ(AudioConverterGetProperty(c, kAudioConverterApplicableEncodeBitRates, &size, v.data()), 0);
    return v;
}

TEST(BitRateTable, EveryListedSettingConfiguresTheEncoder)
{
    // Runs before the component search, which includes the HE format. The VBR test looks up AAC-LC
    // alone and does without it.
    registerHighEfficiencyEncoder();
    size_t combinations = 0;
    for (AudioFormatID format : {kAudioFormatMPEG4AAC, kAudioFormatMPEG4AAC_HE}) {
        AudioComponentDescription d{kAudioEncoderComponentType, format, 0, 0, 0};
        AudioComponent component = AudioComponentFindNext(nullptr, &d);
        ASSERT_NE(component, nullptr);
        AudioCodec codec;
        ASSERT_EQ(AudioComponentInstanceNew(component, &codec), 0);
        auto rates = codecList<AudioValueRange>(codec, kAudioCodecPropertyAvailableOutputSampleRates);
        auto tags = codecList<AudioChannelLayoutTag>(codec, kAudioCodecPropertyAvailableOutputChannelLayoutTags);
        // Both lists are copies held in vectors, so the codec can go before the loops; each
        // combination below gets its own converter.
        AudioComponentInstanceDispose(codec);
        ASSERT_FALSE(rates.empty());
        ASSERT_FALSE(tags.empty());
        for (const AudioValueRange& rate : rates) {
            // Rates are single points, not spans, which is why mMinimum alone stands for the rate
            // from here on.
            EXPECT_EQ(rate.mMinimum, rate.mMaximum);
            for (AudioChannelLayoutTag tag : tags) {
                // The low 16 bits of a layout tag hold the channel count, so a stereo tag of (101
                // << 16) | 2 gives 2.
                const UInt32 channels = AudioChannelLayoutTag_GetNumberOfChannels(tag);
                AudioStreamBasicDescription in = floatFormat(rate.mMinimum, channels);
                AudioStreamBasicDescription out = aacFormat(format, rate.mMinimum, channels);
                // Zero leaves the packet length to the encoder: the two formats differ, with 1024
                // frames for AAC-LC and 2048 for HE-AAC.
                out.mFramesPerPacket = 0;
                AudioConverterRef c;
                ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
                // Zeroed apart from the tag, so there is no bitmap and no channel descriptions.
                // The 32 passed below is the struct's full size: three 4-byte fields plus one
                // 20-byte description.
                AudioChannelLayout layout{};
                layout.mChannelLayoutTag = tag;
                ASSERT_EQ(AudioConverterSetProperty(c, kAudioConverterInputChannelLayout, 32, &layout), 0);
                ASSERT_EQ(AudioConverterSetProperty(c, kAudioConverterOutputChannelLayout, 32, &layout), 0);
                // Layouts and mode go in before the list is read, so that the rates tested are
                // those offered for exactly this combination.
                UInt32 mode = kAudioCodecBitRateControlMode_Constant;
                ASSERT_EQ(AudioConverterSetProperty(c, kAudioCodecPropertyBitRateControlMode, 4, &mode), 0);
                std::vector<AudioValueRange> list = bitRates(c);
                EXPECT_FALSE(list.empty()) << rate.mMinimum << " " << std::hex << tag;
                // Starting from 0 makes the first rate positive, and the strict comparison then
                // rules out duplicates and disorder.
                double previous = 0;
                for (const AudioValueRange& r : list) {
                    EXPECT_GT(r.mMinimum, previous);
                    EXPECT_EQ(r.mMinimum, r.mMaximum);
                    previous = r.mMinimum;
                    UInt32 value = UInt32(r.mMinimum);
                    ASSERT_EQ(AudioConverterSetProperty(c, kAudioConverterEncodeBitRate, 4, &value), 0);
                    // Reading the cookie sets the encoder library up and checks that it kept
                    // the object type and the bit rate.
                    UInt32 size = 0;
                    Boolean w;
                    EXPECT_EQ(AudioConverterGetPropertyInfo(c, kAudioConverterCompressionMagicCookie, &size, &w), 0)
                        << (format == kAudioFormatMPEG4AAC ? "LC " : "HE ") << rate.mMinimum << " Hz, layout "
                        << std::hex << tag << std::dec << ", " << value << " bit/s";
                    // Read only after the cookie request, since that is when a rate could be
                    // changed. Starting at 0, below any rate that passed the ascending check,
                    // makes a read that fills in nothing fail the comparison.
                    UInt32 back = 0, backSize = 4;
                    AudioConverterGetProperty(c, kAudioConverterEncodeBitRate, &backSize, &back);
                    EXPECT_EQ(back, value);
                    ++combinations;
                }
                // One converter serves the whole list, so each rate is also applied over the
                // previous one, after the encoder was already set up.
                AudioConverterDispose(c);
            }
        }
    }
    // Keeps the test from passing on short lists, where the loops would check little. It is a
    // floor, not the exact count.
    EXPECT_GT(combinations, 1000u);
}

// True VBR (AAC-LC): every quality band sets the encoder up at every rate and layout offered.
TEST(BitRateTable, EveryTrueVbrQualityConfiguresTheEncoder)
{
    AudioComponentDescription d{kAudioEncoderComponentType, kAudioFormatMPEG4AAC, 0, 0, 0};
    AudioCodec codec;
    ASSERT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &codec), 0);
    auto rates = codecList<AudioValueRange>(codec, kAudioCodecPropertyAvailableOutputSampleRates);
    auto tags = codecList<AudioChannelLayoutTag>(codec, kAudioCodecPropertyAvailableOutputChannelLayoutTags);
    AudioComponentInstanceDispose(codec);
    for (const AudioValueRange& rate : rates)
        for (AudioChannelLayoutTag tag : tags)
            for (UInt32 quality : {0u, 36u, 54u, 72u, 91u, 127u}) {
                const UInt32 channels = AudioChannelLayoutTag_GetNumberOfChannels(tag);
                AudioStreamBasicDescription in = floatFormat(rate.mMinimum, channels);
                AudioStreamBasicDescription out = aacFormat(kAudioFormatMPEG4AAC, rate.mMinimum, channels);
                // A fresh converter for each quality, so no setting carries over from the one
                // before, unlike the bit rate loop above.
                AudioConverterRef c;
                ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
                AudioChannelLayout layout{};
                layout.mChannelLayoutTag = tag;
                UInt32 mode = kAudioCodecBitRateControlMode_Variable;
                ASSERT_EQ(AudioConverterSetProperty(c, kAudioConverterOutputChannelLayout, 32, &layout), 0);
                // Variable mode is chosen before the quality, which has a meaning only in that
                // mode. No bit rate is set or read back, because quality governs the size here.
                ASSERT_EQ(AudioConverterSetProperty(c, kAudioCodecPropertyBitRateControlMode, 4, &mode), 0);
                ASSERT_EQ(AudioConverterSetProperty(c, kAudioCodecPropertySoundQualityForVBR, 4, &quality), 0);
                UInt32 size = 0;
                Boolean w;
                // Asking for the cookie's size is enough to force the setup; the bytes themselves
                // are not fetched.
                EXPECT_EQ(AudioConverterGetPropertyInfo(c, kAudioConverterCompressionMagicCookie, &size, &w), 0)
                    << rate.mMinimum << " Hz, layout " << std::hex << tag << std::dec << ", quality " << quality;
                AudioConverterDispose(c);
            }
}

// The documented ladders at a few points.
TEST(BitRateTable, KnownLists)
{
    registerHighEfficiencyEncoder();
    // kbps is the complete expected list in ascending order, so an extra, missing or moved entry
    // fails as well as a wrong one.
    struct Case {
        AudioFormatID format;
        double rate;
        UInt32 channels;
        std::vector<UInt32> kbps;
    } cases[] = {
        {kAudioFormatMPEG4AAC, 44100, 2,
         {32, 40, 48, 56, 64, 72, 80, 96, 112, 128, 144, 160, 192, 224, 256, 288, 320}},
        {kAudioFormatMPEG4AAC, 8000, 1, {8, 12, 16, 20, 24, 28, 32, 40, 48}},
        {kAudioFormatMPEG4AAC_HE, 44100, 2, {24, 28, 32, 40, 48, 56, 64, 72, 80}},
        {kAudioFormatMPEG4AAC_HE, 48000, 1, {12, 16, 20, 24, 28, 32, 40}},
    };
    for (const Case& k : cases) {
        AudioStreamBasicDescription in = floatFormat(k.rate, k.channels), out = aacFormat(k.format, k.rate, k.channels);
        AudioConverterRef c;
        ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
        std::vector<UInt32> got;
        // Neither mode nor layout was set, so this is what a new converter reports. Rates are
        // compared in whole kbit/s: 32000 becomes 32.
        for (const AudioValueRange& r : bitRates(c))
            got.push_back(UInt32(r.mMinimum / 1000));
        EXPECT_EQ(got, k.kbps);
        AudioConverterDispose(c);
    }
}

} // namespace

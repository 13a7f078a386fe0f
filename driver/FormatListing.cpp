// The --formats listing: every rate and layout the encoder takes, with its CBR bit rates.
#include "core/ChannelLayout.h"
#include "core/ConsoleText.h"
#include "core/StringUtils.h"
#include "coreaudio/AudioConverterX.h"
#include "coreaudio/AudioObjects.h"
#include "driver/Listings.h"

#include <cmath>

// The codec object supplies the rates and the layout tags, but the bit rates depend on both
// together, so a converter is built for each pair and asked. A pair without bit rates still gets
// its line.
void listAacFormats(uint32_t codec)
{
    AudioCodecX encoder(codec);
    std::vector<AudioValueRange> rates = encoder.getAvailableOutputSampleRates();
    std::vector<UInt32> tags = encoder.getAvailableOutputChannelLayoutTags();
    for (const AudioValueRange& rate : rates) {
        // Only the lower end of a range is used as the rate, and entries of zero are skipped here,
        // as they are among the tags and the bit rates.
        if (rate.mMinimum == 0)
            continue;
        for (UInt32 tag : tags) {
            if (!tag)
                continue;
            AudioChannelLayout layout{};
            layout.mChannelLayoutTag = tag;
            ChannelLabels labels = chanmap::labelsFromLayout(&layout);
            std::string description = chanmap::describeLayout(labels);
            UInt32 channels = UInt32(labels.size());

            // Packed interleaved 32-bit float with one frame per packet, so a stereo layout gives
            // 8 bytes per packet and per frame.
            AudioStreamBasicDescription input{rate.mMinimum, kAudioFormatLinearPCM,
                                              kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                              4 * channels, 1, 4 * channels, channels, 32, 0};
            AudioStreamBasicDescription output{};
            output.mSampleRate = rate.mMinimum;
            output.mFormatID = codec;
            output.mChannelsPerFrame = channels;
            AudioConverterXX converter(input, output);
            converter.setInputChannelLayout(layout);
            converter.setOutputChannelLayout(layout);
            // Mode 0 is CBR. It is set before the query because the applicable bit rates depend on
            // the control mode.
            converter.setBitRateControlMode(0);
            std::vector<AudioValueRange> bitrates = converter.getApplicableEncodeBitRates();

            std::wstring line = util::wformat(L"%hs %gHz %hs --", codec == kAudioFormatMPEG4AAC ? "LC" : "HE",
                                              rate.mMinimum, description.c_str());
            for (size_t i = 0; i < bitrates.size(); ++i) {
                if (bitrates[i].mMinimum == 0)
                    continue;
                // Bit/s become kbit/s, so 128000 prints as 128.
                line += util::wformat(L"%c%d", i == 0 ? L' ' : L',', int(std::nearbyint(bitrates[i].mMinimum / 1000.0)));
            }
            line += L"\n";
            writeStdoutText(line);
        }
    }
}

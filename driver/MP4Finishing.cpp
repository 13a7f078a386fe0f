/*
 * Packs encoder parameters into tagged bytes, asks the toolbox for an encoder's version and turns
 * chapter starts into lengths; the three functions share no state.
 */
#include "driver/MP4Finishing.h"

#include "platform/toolbox/api/AudioToolbox.h"

std::string encodingParamsValue(uint32_t controlMode, uint32_t bitrate, uint32_t encoderVersion)
{
    std::string value;
    auto entry = [&](const char* tag, uint32_t number) {
        value.append(tag, 4);
        // The top byte goes first: a bit rate of 128000 becomes 00 01 F4 00.
        for (int shift = 24; shift >= 0; shift -= 8)
            value.push_back(char(uint8_t(number >> shift)));
    };
    entry("vers", 1);
    entry("acbf", controlMode);
    entry("brat", bitrate);
    entry("cdcv", encoderVersion);
    return value;
}

uint32_t encoderComponentVersion(uint32_t formatID)
{
    AudioComponentDescription description{fourcc("aenc"), formatID, kAudioComponentManufacturer_Apple, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    UInt32 version = 0;
    if (component && AudioComponentGetVersion(component, &version) != 0)
        version = 0;
    return version;
}

std::vector<Chapter> chapterDurations(const std::vector<Chapter>& starts, double totalSeconds, size_t* dropped)
{
    std::vector<Chapter> durations;
    size_t kept = 0;
    // Counting stops at the first start at or past the end, so the starts must ascend: 0, 60 and
    // 200 in 180 seconds give 60 and 120, with one dropped.
    while (kept < starts.size() && starts[kept].seconds < totalSeconds)
        ++kept;
    for (size_t i = 0; i < kept; ++i) {
        double end = i + 1 < kept ? starts[i + 1].seconds : totalSeconds;
        durations.push_back({starts[i].title, end - starts[i].seconds});
    }
    if (dropped)
        *dropped = starts.size() - kept;
    return durations;
}

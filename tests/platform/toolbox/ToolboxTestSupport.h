// Helpers for driving the toolbox library the way the program does.
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace toolboxtest {

// Makes 'aach' available (idempotent).
void registerHighEfficiencyEncoder();

AudioStreamBasicDescription floatFormat(double rate, UInt32 channels);
AudioStreamBasicDescription aacFormat(AudioFormatID format, double rate, UInt32 channels);

struct EncodeResult {
    OSStatus status = 0;
    AudioStreamBasicDescription output{};
    std::vector<std::vector<uint8_t>> packets;
    AudioConverterPrimeInfo prime{};
    std::vector<uint8_t> cookie;
    std::vector<uint8_t> asc;
    UInt32 maxPacketSize = 0;
    bool descriptionsValid = true;  // every packet had a description with frames 0
};

// Encodes interleaved float samples one packet per call, as the encode loop does (or
// packetsPerCall at once). configure may set properties on the new converter before encoding.
EncodeResult encode(AudioFormatID format, double rate, UInt32 channels, const std::vector<float>& samples,
                    const std::function<void(AudioConverterRef)>& configure = {}, UInt32 packetsPerCall = 1);

// An ADTS stream of raw packets described by an AudioSpecificConfig; a program config element
// (channel configuration 0) leads every frame.
std::vector<uint8_t> toAdts(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& asc);

struct Decoded {
    bool ok = false;
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
};

bool haveFfmpeg();
// Decodes a file with ffmpeg (and asks ffprobe for its rate and channels).
Decoded decodeWithFfmpeg(const std::string& path);

std::string tempPath(const std::string& name);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Deterministic noise in [-amplitude, amplitude].
std::vector<float> noise(size_t samples, float amplitude, uint32_t seed = 1);

} // namespace toolboxtest

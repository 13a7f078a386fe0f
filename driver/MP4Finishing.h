// The pieces of an M4A encode that the driver computes for the MP4 sink: the encoder
// parameters item and the chapter durations of a chapter file.
#pragma once

#include "core/Chapter.h"

#include <cstdint>
#include <string>
#include <vector>

// The 32-byte "Encoding Params" value: "vers" 1, "acbf" the bit-rate control mode, "brat" the
// bit rate in bit/s and "cdcv" the encoder component's version, each number 32-bit big-endian.
std::string encodingParamsValue(uint32_t controlMode, uint32_t bitrate, uint32_t encoderVersion);

// The version of the registered encoder component of a format; 0 when the toolbox gives none.
uint32_t encoderComponentVersion(uint32_t formatID);

// Chapter start times turned into durations for an output of totalSeconds. Chapters that start
// at or after the end would get a duration of zero or less and are left out; dropped receives
// their number.
std::vector<Chapter> chapterDurations(const std::vector<Chapter>& starts, double totalSeconds, size_t* dropped);

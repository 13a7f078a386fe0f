// Sample-format helpers between the pipeline's PCM layouts and the narrower or wider formats of
// files, devices and signal processing.
//
// Pipeline PCM ('lpcm', interleaved, little-endian, mFramesPerPacket 1, mReserved 0):
//   signed integer < 32 valid bits: 32-bit container, flags 20 (signed | aligned high), left-justified
//   signed integer, 32 bits:        32-bit container, flags 12 (signed | packed)
//   float32 / float64:              flags 9 (float | packed)
//   half precision (WAV input):     16-bit container, flags 9
//   24-bit float (WAV input):       32-bit container, flags 17 (float | aligned high)
#pragma once

#include "core/ISource.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace util {

// The stream description of a pipeline layout, every field filled (valid bits 1-32 for
// integers; 16, 24, 32 or 64 for float).
AudioStreamBasicDescription pipelineFormat(double sampleRate, unsigned channels, unsigned bits,
                                           bool isFloat);

// Narrows integer samples in 32-bit containers in place to toBytes (4 -> 3, 2 or 1 keep the most
// significant bytes) and updates *nbytes. Equal widths change nothing. Other pairs throw
// "util::pack(): BUG".
void pack(void* buffer, size_t* nbytes, unsigned fromBytes, unsigned toBytes);

// Widens 1-, 2- or 3-byte samples from src into left-justified 4-byte containers in dst (or
// copies when the widths are equal) and sets *nbytes to the bytes written; a partial trailing
// sample is ignored. Other pairs throw "util::unpack(): BUG".
void unpack(const void* src, void* dst, size_t* nbytes, unsigned fromBytes, unsigned toBytes);

} // namespace util

// Pull up to nframes frames from src and deliver them as interleaved float32 / float64 in dst.
// scratch is the caller's reusable staging buffer (grown, never shrunk). Float streams of 16, 32
// or 64 bits and integers in 32-bit containers are accepted; anything else throws
// "readSamplesAsFloat(): BUG".
size_t readSamplesAsFloat(ISource* src, std::vector<uint8_t>* scratch, float* dst, size_t nframes);
size_t readSamplesAsDouble(ISource* src, std::vector<uint8_t>* scratch, double* dst,
                           size_t nframes);

// The value of a half-precision bit pattern, from the process-wide table (built on first use).
float halfToFloat(uint16_t half);

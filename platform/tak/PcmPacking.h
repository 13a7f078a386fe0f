// Decoded frames in the library's output layout: interleaved little-endian integers of a fixed
// byte width, 8-bit samples unsigned. The decoder's 32-bit samples carry the stream's samples in
// their high bits, so the width keeps the top bytes.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cstdint>

namespace takdeco {

// The byte width a sample format is delivered in for a stream of bits per sample; 0 when the
// format is not one the decoder produces or the bits do not fit it.
int outputSampleBytes(AVSampleFormat format, int bits);

// Writes frame's samples, interleaved, bytesPerSample bytes each, to out (channels x
// nb_samples x bytesPerSample bytes). The frame's format must be one that outputSampleBytes
// accepts with that width.
void packFrame(const AVFrame& frame, int channels, int bytesPerSample, uint8_t* out);

} // namespace takdeco

// The script host's description of a clip, beside the module that binds the host's entry points.
#pragma once

#include "input/DecoderModules.h"

#include <cstdint>

namespace avs {

// In the host's published field order.
struct VideoInfo {
    int width;
    int height;
    unsigned fps_numerator;
    unsigned fps_denominator;
    int num_frames;
    int pixel_type;
    int audio_samples_per_second; // 0: the clip has no audio
    int sample_type;
    int64_t num_audio_samples;
    int nchannels;
    int image_type;
};

// Sample types of the clip's audio.
enum SampleType : int {
    kSampleInt8 = 1, // unsigned
    kSampleInt16 = 2,
    kSampleInt24 = 4,
    kSampleInt32 = 8,
    kSampleFloat = 16,
};

} // namespace avs

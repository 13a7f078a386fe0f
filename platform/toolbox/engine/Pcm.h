// Linear PCM layouts and the conversions between them that converters need on their input side:
// integer widths 8 to 32 bits (packed or in wider containers, either alignment, either byte
// order; 8-bit unsigned when not flagged signed), 32/64-bit float, interleaved or one buffer per
// channel; into the interleaved native-endian formats engines read.
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"

#include <cstddef>

namespace toolbox {

struct PcmLayout {
    UInt32 channels = 0;
    UInt32 containerBytes = 0;  // bytes per sample in its container
    UInt32 validBits = 0;       // significant bits
    bool isFloat = false;
    bool isSigned = true;       // integers; 8-bit samples without the signed flag are unsigned
    bool bigEndian = false;
    bool alignedHigh = false;   // valid bits at the top of a wider container
    bool nonInterleaved = false;
};

// Fills layout from a description; false when it is not PCM this library can read.
bool describePcm(const AudioStreamBasicDescription& asbd, PcmLayout* layout);

// Interleaved native-endian descriptions.
AudioStreamBasicDescription pcmFloat32(Float64 rate, UInt32 channels);
AudioStreamBasicDescription pcmFloat64(Float64 rate, UInt32 channels);
AudioStreamBasicDescription pcmInt16(Float64 rate, UInt32 channels);
// validBits left-justified in 32-bit containers (flags: signed, plus aligned high below 32 bits).
AudioStreamBasicDescription pcmInt32(Float64 rate, UInt32 channels, UInt32 validBits = 32);

// Converts frames between two PCM layouts with the same channel count. The destination must be
// interleaved and native-endian. Float to integer rounds to nearest and clips; integer to float
// divides by the full scale of the container's valid bits; integer to integer keeps the top bits
// (rounding when bits are dropped).
class PcmConverter {
public:
    PcmConverter() = default;
    // Both layouts must come from describePcm with equal channel counts.
    PcmConverter(const PcmLayout& from, const PcmLayout& to);

    // src[0] is frame 0 of an interleaved source; for one buffer per channel src[c] is frame 0
    // of channel c. Writes frames × channels samples to dst.
    void convert(const void* const* src, void* dst, size_t frames) const;

    // Byte offset of frame f in one source buffer.
    size_t sourceOffset(size_t frames) const { return frames * m_sourceStride; }

private:
    enum class Kind { copy, floatToInt16, int32ToInt16, intToInt32, generic };
    PcmLayout m_from, m_to;
    Kind m_kind = Kind::generic;
    size_t m_sourceStride = 0;  // bytes per frame in one source buffer
};

} // namespace toolbox

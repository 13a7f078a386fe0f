/*
 * Checks stream descriptions, builds common ones and converts blocks of samples. describePcm
 * reduces a description to a PcmLayout; two of these go to PcmConverter, whose constructor picks
 * one route that convert then follows. The quick routes read the source directly as native
 * interleaved arrays, while the generic one takes each sample through a full-scale double with
 * loadSample and storeSample. convert changes no member, so a stream can be converted block by
 * block.
 */
#include "platform/toolbox/engine/Pcm.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace toolbox {

bool describePcm(const AudioStreamBasicDescription& asbd, PcmLayout* layout)
{
    // The rate test is negated so that NaN is rejected too; a rate of 0 passes. The nonzero
    // channel count also protects the modulo and division below.
    if (asbd.mFormatID != kAudioFormatLinearPCM || asbd.mChannelsPerFrame == 0 ||
        asbd.mChannelsPerFrame > 64 || asbd.mBytesPerFrame == 0 || !(asbd.mSampleRate >= 0))
        return false;
    // Filled locally and copied out at the end, so the caller's layout stays untouched on failure.
    PcmLayout l;
    l.channels = asbd.mChannelsPerFrame;
    l.isFloat = asbd.mFormatFlags & kAudioFormatFlagIsFloat;
    l.bigEndian = asbd.mFormatFlags & kAudioFormatFlagIsBigEndian;
    l.alignedHigh = asbd.mFormatFlags & kAudioFormatFlagIsAlignedHigh;
    l.nonInterleaved = asbd.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    l.isSigned = (asbd.mFormatFlags & kAudioFormatFlagIsSignedInteger) || l.isFloat;
    l.validBits = asbd.mBitsPerChannel;
    // Without interleaving, mBytesPerFrame covers one channel's buffer and is already the sample
    // size. Interleaved, 6 bytes for 2 channels give 3-byte containers, and 7 are rejected.
    if (l.nonInterleaved) {
        l.containerBytes = asbd.mBytesPerFrame;
    } else {
        if (asbd.mBytesPerFrame % l.channels)
            return false;
        l.containerBytes = asbd.mBytesPerFrame / l.channels;
    }
    // Zero passes in both packet fields; any other value must describe a packet of exactly one
    // frame.
    if (asbd.mFramesPerPacket > 1 || (asbd.mBytesPerPacket && asbd.mBytesPerPacket != asbd.mBytesPerFrame))
        return false;
    if (l.isFloat) {
        if (!((l.containerBytes == 4 && l.validBits == 32) || (l.containerBytes == 8 && l.validBits == 64)))
            return false;
    } else {
        // These bounds keep the shift counts in loadSample and storeSample between 0 and 31.
        if (l.containerBytes < 1 || l.containerBytes > 4 || l.validBits < 1 || l.validBits > l.containerBytes * 8)
            return false;
        if (!l.isSigned && l.containerBytes != 1)
            return false;  // unsigned only for 8-bit samples
    }
    *layout = l;
    return true;
}

static AudioStreamBasicDescription make(Float64 rate, UInt32 channels, UInt32 flags, UInt32 bytes, UInt32 bits)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = flags;
    d.mBytesPerPacket = bytes * channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = bytes * channels;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = bits;
    return d;
}

AudioStreamBasicDescription pcmFloat32(Float64 rate, UInt32 channels)
{
    return make(rate, channels, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4, 32);
}

AudioStreamBasicDescription pcmFloat64(Float64 rate, UInt32 channels)
{
    return make(rate, channels, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 64);
}

AudioStreamBasicDescription pcmInt16(Float64 rate, UInt32 channels)
{
    return make(rate, channels, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 2, 16);
}

AudioStreamBasicDescription pcmInt32(Float64 rate, UInt32 channels, UInt32 validBits)
{
    // With 24 valid bits the container stays 4 bytes and the value sits in its upper 24 bits.
    UInt32 flags = kAudioFormatFlagIsSignedInteger |
                   (validBits < 32 ? kAudioFormatFlagIsAlignedHigh : kAudioFormatFlagIsPacked);
    return make(rate, channels, flags, 4, validBits);
}

namespace {

// Assembles n bytes, at most 4, at the low end of the result without sign extension; going by
// bytes also puts no alignment demand on p. The little-endian loop starts at the last byte: 01 02
// 03 becomes 0x030201.
inline uint32_t loadBytes(const uint8_t* p, UInt32 n, bool bigEndian)
{
    uint32_t v = 0;
    if (bigEndian)
        for (UInt32 i = 0; i < n; ++i)
            v = (v << 8) | p[i];
    else
        for (UInt32 i = n; i-- > 0;)
            v = (v << 8) | p[i];
    return v;
}

// One sample as a full-scale value in [-1, 1) (doubles hold every 32-bit integer exactly).
inline double loadSample(const uint8_t* p, const PcmLayout& l)
{
    if (l.isFloat) {
        if (l.containerBytes == 4) {
            uint32_t bits = loadBytes(p, 4, l.bigEndian);
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        uint64_t bits = l.bigEndian ? (uint64_t(loadBytes(p, 4, true)) << 32) | loadBytes(p + 4, 4, true)
                                    : (uint64_t(loadBytes(p + 4, 4, false)) << 32) | loadBytes(p, 4, false);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    uint32_t raw = loadBytes(p, l.containerBytes, l.bigEndian);
    const UInt32 containerBits = l.containerBytes * 8;
    // Left-justify the valid bits in 32 bits.
    uint32_t v;
    // High-aligned or full containers move up by their own width: 3 bytes shift by 8. Low-aligned
    // values shift by the valid width, so 12 bits in 2 bytes move by 20, which also pushes out the
    // sign-extension bits above them.
    if (l.alignedHigh || l.validBits == containerBits)
        v = raw << (32 - containerBits);
    else
        v = raw << (32 - l.validBits);
    // Clears the padding below the valid bits, so stray bits there cannot alter the sample.
    if (l.validBits < 32)
        v &= ~((uint32_t(1) << (32 - l.validBits)) - 1);
    // Flipping the top bit turns offset binary into two's complement: 0x80 becomes 0 and 0x00
    // becomes -1.0.
    if (!l.isSigned)
        v ^= 0x80000000u;
    return double(int32_t(v)) * (1.0 / 2147483648.0);
}

inline void storeSample(uint8_t* p, const PcmLayout& l, double x)
{
    if (l.isFloat) {
        if (l.containerBytes == 4) {
            float f = float(x);
            std::memcpy(p, &f, 4);
        } else {
            std::memcpy(p, &x, 8);
        }
        return;
    }
    // Rounding comes before clipping, so a value that rounds up to full scale is caught as well.
    // For 16 bits the scale is 32768: 1.0 gives 32768, clipped to 32767, while -1.0 fits as
    // -32768.
    const double scale = std::ldexp(1.0, int(l.validBits) - 1);
    double r = std::nearbyint(x * scale);
    if (r > scale - 1)
        r = scale - 1;
    if (r < -scale)
        r = -scale;
    int64_t q = int64_t(r);
    // The shift puts the valid bits at the top of the container and is 0 when they fill it. With
    // 24 valid bits in 4 bytes, the value 1 is stored as 0x100.
    if (l.containerBytes == 2) {
        int16_t s = int16_t(q << (16 - l.validBits));
        std::memcpy(p, &s, 2);
    } else if (l.containerBytes == 4) {
        int32_t s = int32_t(uint32_t(q) << (32 - l.validBits));
        std::memcpy(p, &s, 4);
    } else if (l.containerBytes == 1) {
        int8_t s = int8_t(q << (8 - l.validBits));
        std::memcpy(p, &s, 1);
    } else {
        uint32_t u = uint32_t(q) << (24 - l.validBits);
        p[0] = uint8_t(u);
        p[1] = uint8_t(u >> 8);
        p[2] = uint8_t(u >> 16);
    }
}

inline int16_t floatToInt16(float x)
{
    float s = x * 32768.0f;
    if (!(s < 32767.0f))
        return 32767;  // NaN too, as in the vector path
    if (s <= -32768.0f)
        return -32768;
    return int16_t(std::lrintf(s));
}

// The encoders' hot path: float to 16 bits, rounding to nearest and clipping.
void floatsToInt16(const float* in, int16_t* out, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    // min returns its second operand when the first is NaN, so with hi in that place NaN becomes
    // 32767, matching floatToInt16. Swapping the operands would break that.
    for (; i + 8 <= n; i += 8) {
        // Clip before converting (NaN becomes a bound), round to nearest, pack with saturation.
        __m128 a = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(in + i), scale), hi), lo);
        __m128 b = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale), hi), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
#endif
    // Handles the samples left over, up to 7 after the vector loop, or all of them without SSE2.
    for (; i < n; ++i)
        out[i] = floatToInt16(in[i]);
}

// Signed integers in 16- or 32-bit native containers to full 32 bits: the valid bits move to the
// top and the bits below them clear, exactly what the generic path's round trip through a
// full-scale double gives (every 32-bit value survives it unchanged).
void intsToInt32(const void* src, const PcmLayout& from, int32_t* out, size_t n)
{
    const UInt32 containerBits = from.containerBytes * 8;
    // Low-aligned 24-bit values in 4 bytes move up by 8; high-aligned ones move by 0 and rely on
    // the mask to clear the low 8 bits.
    const unsigned up = from.alignedHigh || from.validBits == containerBits ? 32 - containerBits : 32 - from.validBits;
    const uint32_t mask = from.validBits < 32 ? ~((uint32_t(1) << (32 - from.validBits)) - 1) : ~uint32_t(0);
    if (from.containerBytes == 2) {
        const uint16_t* in = static_cast<const uint16_t*>(src);
        for (size_t i = 0; i < n; ++i)
            out[i] = int32_t((uint32_t(in[i]) << up) & mask);
    } else {
        const uint32_t* in = static_cast<const uint32_t*>(src);
        for (size_t i = 0; i < n; ++i)
            out[i] = int32_t((in[i] << up) & mask);
    }
}

} // namespace

PcmConverter::PcmConverter(const PcmLayout& from, const PcmLayout& to) : m_from(from), m_to(to)
{
    m_sourceStride = from.nonInterleaved ? from.containerBytes : size_t(from.containerBytes) * from.channels;
    // The quick routes use src[0] alone and read values in machine order, so other sources take
    // the generic route, even a mono one flagged non-interleaved.
    const bool nativeFrom = !from.bigEndian && !from.nonInterleaved;
    // Alignment matters only if the container has spare bits, so it is ignored for full ones.
    if (nativeFrom && from.isFloat == to.isFloat && from.containerBytes == to.containerBytes &&
        from.validBits == to.validBits && from.isSigned == to.isSigned &&
        (from.alignedHigh == to.alignedHigh || from.validBits == from.containerBytes * 8))
        m_kind = Kind::copy;
    else if (nativeFrom && from.isFloat && from.containerBytes == 4 && !to.isFloat && to.containerBytes == 2 && to.validBits == 16)
        m_kind = Kind::floatToInt16;
    else if (nativeFrom && !from.isFloat && from.containerBytes == 4 && (from.alignedHigh || from.validBits == 32) &&
             !to.isFloat && to.containerBytes == 2 && to.validBits == 16)
        m_kind = Kind::int32ToInt16;
    else if (nativeFrom && !from.isFloat && from.isSigned && (from.containerBytes == 2 || from.containerBytes == 4) &&
             !to.isFloat && to.containerBytes == 4 && to.validBits == 32)
        m_kind = Kind::intToInt32;
    else
        m_kind = Kind::generic;
}

void PcmConverter::convert(const void* const* src, void* dst, size_t frames) const
{
    const size_t samples = frames * m_to.channels;
    switch (m_kind) {
    case Kind::copy:
        std::memcpy(dst, src[0], samples * m_to.containerBytes);
        return;
    case Kind::floatToInt16: {
        floatsToInt16(static_cast<const float*>(src[0]), static_cast<int16_t*>(dst), samples);
        return;
    }
    case Kind::int32ToInt16: {
        const int32_t* in = static_cast<const int32_t*>(src[0]);
        int16_t* out = static_cast<int16_t*>(dst);
        for (size_t i = 0; i < samples; ++i) {
            // Adding 0x8000 before the shift rounds to nearest, with ties going up: 0x18000
            // becomes 2. The sum is 64-bit because inputs near the 32-bit maximum would overflow;
            // there the result is 32768 and needs clipping. The lower end cannot pass -32768.
            int64_t r = (int64_t(in[i]) + 0x8000) >> 16;
            out[i] = int16_t(r > 32767 ? 32767 : r);
        }
        return;
    }
    case Kind::intToInt32:
        intsToInt32(src[0], m_from, static_cast<int32_t*>(dst), samples);
        return;
    case Kind::generic:
        break;
    }
    uint8_t* out = static_cast<uint8_t*>(dst);
    const UInt32 channels = m_to.channels;
    for (size_t f = 0; f < frames; ++f) {
        for (UInt32 c = 0; c < channels; ++c) {
            // For 16-bit stereo, frame 3 of channel 1 lies at byte 6 of src[1] when separate, or
            // at byte (3 * 2 + 1) * 2 = 14 of src[0].
            const uint8_t* p = m_from.nonInterleaved
                                   ? static_cast<const uint8_t*>(src[c]) + f * m_from.containerBytes
                                   : static_cast<const uint8_t*>(src[0]) + (f * channels + c) * m_from.containerBytes;
            storeSample(out, m_to, loadSample(p, m_from));
            out += m_to.containerBytes;
        }
    }
}

} // namespace toolbox

#include "dsp/Quantizer.h"

#include "core/SampleUtils.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <stdexcept>

Quantizer::Quantizer(const std::shared_ptr<ISource>& src, unsigned bits, bool noDither,
                     bool floatOutput)
    : FilterBase(src), m_bits(bits)
{
    if (bits < 2 || bits > 32)
        throw std::runtime_error("Quantizer: unsupported bit depth");
    m_scale = std::ldexp(1.0, int(bits) - 1);
    const AudioStreamBasicDescription& in = src->getSampleFormat();
    const unsigned channels = in.mChannelsPerFrame;
    UInt32 flags;
    if (floatOutput)
        flags = bits == 32 ? kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked
                           : kAudioFormatFlagIsFloat | kAudioFormatFlagIsAlignedHigh;
    else
        flags = bits == 32 ? kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked
                           : kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh;
    m_asbd = {in.mSampleRate, kAudioFormatLinearPCM, flags, 4 * channels, 1, 4 * channels,
              channels, bits, 0};

    const bool dither = !noDither && bits <= 18;
    const bool inFloat = in.mFormatFlags & kAudioFormatFlagIsFloat;
    const unsigned inWidth = channels ? in.mBytesPerFrame / channels : 0;
    if (floatOutput) {
        m_reader = &Quantizer::readAsFloat;
    } else if (!inFloat) {
        if (inWidth != 4)
            throw std::runtime_error("Quantizer: integer input must be in 32-bit containers");
        if (bits >= in.mBitsPerChannel)
            m_reader = &Quantizer::readForward;
        else
            m_reader = dither ? &Quantizer::readIntDither : &Quantizer::readIntRound;
    } else if (inWidth == 2) {
        m_reader = dither ? &Quantizer::readHalf<true> : &Quantizer::readHalf<false>;
    } else if (inWidth == 8) {
        m_reader = dither ? &Quantizer::readFloat<double, true> : &Quantizer::readFloat<double, false>;
    } else if (inWidth == 4) {
        m_reader = dither ? &Quantizer::readFloat<float, true> : &Quantizer::readFloat<float, false>;
    } else {
        throw std::runtime_error("Quantizer: unsupported sample width");
    }
}

size_t Quantizer::readForward(void* buffer, size_t nframes)
{
    return FilterBase::readSamples(buffer, nframes);
}

size_t Quantizer::readAsFloat(void* buffer, size_t nframes)
{
    return readSamplesAsFloat(m_src.get(), &m_scratch, static_cast<float*>(buffer), nframes);
}

// The integer readers work on half the sample so that the rounding offset cannot overflow.
size_t Quantizer::readIntRound(void* buffer, size_t nframes)
{
    const size_t got = FilterBase::readSamples(buffer, nframes);
    const int32_t c = int32_t(1) << (31 - m_bits);
    int32_t* p = static_cast<int32_t*>(buffer);
    for (size_t i = 0, n = got * m_asbd.mChannelsPerFrame; i < n; ++i) {
        int32_t y = ((p[i] >> 1) + c / 2) & -c;
        p[i] = std::min(y, int32_t(0x3FFFFFFF)) * 2;
    }
    return got;
}

size_t Quantizer::readIntDither(void* buffer, size_t nframes)
{
    const size_t got = FilterBase::readSamples(buffer, nframes);
    const int32_t c = int32_t(1) << (31 - m_bits);
    const unsigned shift = m_bits + 1;
    int32_t* p = static_cast<int32_t*>(buffer);
    for (size_t i = 0, n = got * m_asbd.mChannelsPerFrame; i < n; ++i) {
        const uint32_t s1 = nextRandom();
        const uint32_t s2 = nextRandom();
        // Two uniform terms of 0..c-1 less c: triangular over one step of the target depth.
        const int32_t noise = int32_t(s1 >> shift) + int32_t(s2 >> shift) - c;
        int32_t y = ((p[i] >> 1) + c / 2 + noise) & -c;
        y = std::clamp(y, int32_t(-0x40000000), int32_t(0x3FFFFFFF));
        p[i] = y * 2;
    }
    return got;
}

namespace {

// k steps of the generator at once: state' = a * state + c (mod 2^32).
struct Step {
    uint32_t a, c;
};
constexpr Step stepsOf(unsigned k)
{
    Step s{1, 0};
    for (unsigned i = 0; i < k; ++i)
        s = {s.a * Quantizer::kRandomMultiplier, s.c * Quantizer::kRandomMultiplier + Quantizer::kRandomIncrement};
    return s;
}
constexpr Step kStep[4] = {stepsOf(1), stepsOf(2), stepsOf(3), stepsOf(4)};

// nearbyint for a value already inside the int32 range, without the library call: the
// conversion instruction rounds in the current mode, as nearbyint does.
inline int32_t roundToInt(double v)
{
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    return int32_t(std::nearbyint(v));
#endif
}

// One sample to the target depth; c is 2^(bits - 1). Inlined into the loops, which keep the
// generator's state in a register.
template <bool Dither> [[gnu::always_inline]] inline int32_t quantizeSample(double x, double c, unsigned bits, uint32_t& state)
{
    double v = x * c;
    if constexpr (Dither) {
        // The next four values of the generator, each straight from the current state, so that
        // they need not wait for one another.
        const uint32_t s0 = state;
        const uint32_t s1 = kStep[0].a * s0 + kStep[0].c, s2 = kStep[1].a * s0 + kStep[1].c;
        const uint32_t s3 = kStep[2].a * s0 + kStep[2].c, s4 = kStep[3].a * s0 + kStep[3].c;
        state = s4;
        // Two 64-bit uniform values summed: 0 <= u < 2, a triangular distribution around 1. The
        // sums stay below 2^33, so the signed conversions are exact.
        const double hi = double(int64_t(uint64_t(s2) + s4)), lo = double(int64_t(uint64_t(s1) + s3));
        const double u = (hi * 4294967296.0 + lo) * 0x1p-64;
        v = (v - 1.0) + u;
    }
    if (std::isnan(v))
        v = 0; // a damaged sample becomes silence, not an out-of-range conversion
    v = std::clamp(v, -c, c - 1.0);
    const int32_t q = roundToInt(v);
    return int32_t(uint32_t(q) << (32 - bits));
}

} // namespace

template <typename T, bool Dither> size_t Quantizer::readFloat(void* buffer, size_t nframes)
{
    if constexpr (sizeof(T) == 4) {
        const size_t got = FilterBase::readSamples(buffer, nframes);
        uint8_t* p = static_cast<uint8_t*>(buffer);
        const double c = m_scale;
        const unsigned bits = m_bits;
        uint32_t state = m_state;
        // In place: each sample is read before its slot is written.
        for (size_t i = 0, n = got * m_asbd.mChannelsPerFrame; i < n; ++i, p += 4) {
            float f;
            std::memcpy(&f, p, 4);
            const int32_t q = quantizeSample<Dither>(f, c, bits, state);
            std::memcpy(p, &q, 4);
        }
        m_state = state;
        return got;
    } else {
        const size_t count = nframes * m_asbd.mChannelsPerFrame;
        int32_t* out = static_cast<int32_t*>(buffer);
        if (m_scratch.size() < count * sizeof(T))
            m_scratch.resize(count * sizeof(T));
        const size_t got = FilterBase::readSamples(m_scratch.data(), nframes);
        const T* in = reinterpret_cast<const T*>(m_scratch.data());
        uint32_t state = m_state;
        for (size_t i = 0, n = got * m_asbd.mChannelsPerFrame; i < n; ++i)
            out[i] = quantizeSample<Dither>(double(in[i]), m_scale, m_bits, state);
        m_state = state;
        return got;
    }
}

template <bool Dither> size_t Quantizer::readHalf(void* buffer, size_t nframes)
{
    const size_t got =
        readSamplesAsFloat(m_src.get(), &m_scratch, static_cast<float*>(buffer), nframes);
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t state = m_state;
    for (size_t i = 0, n = got * m_asbd.mChannelsPerFrame; i < n; ++i, p += 4) {
        float x;
        std::memcpy(&x, p, 4);
        const int32_t q = quantizeSample<Dither>(x, m_scale, m_bits, state);
        std::memcpy(p, &q, 4);
    }
    m_state = state;
    return got;
}

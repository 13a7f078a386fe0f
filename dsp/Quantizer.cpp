#include "dsp/Quantizer.h"

#include "core/SampleUtils.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

#if defined(__x86_64__) && defined(__GNUC__)
// The constants of quantizeSample's arithmetic, in four lanes.
struct WideConstants {
    __m256d two32, twoM64, one, zero, scale, low, high;
    __m128i shift;
};

// Four samples of quantizeSample's arithmetic. x1..x4: the generator's four values for each
// sample, less 2^31, as doubles; adding two of them and 2^32 gives their unsigned sum exactly.
__attribute__((target("avx2"), always_inline)) inline __m128i ditherFour(__m128 samples, __m256d x1, __m256d x2,
                                                                    __m256d x3, __m256d x4, const WideConstants& k)
{
    const __m256d hi = _mm256_add_pd(_mm256_add_pd(x2, x4), k.two32);
    const __m256d lo = _mm256_add_pd(_mm256_add_pd(x1, x3), k.two32);
    const __m256d u = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(hi, k.two32), lo), k.twoM64);
    __m256d v = _mm256_mul_pd(_mm256_cvtps_pd(samples), k.scale);
    v = _mm256_add_pd(_mm256_sub_pd(v, k.one), u);
    v = _mm256_blendv_pd(v, k.zero, _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
    v = _mm256_min_pd(_mm256_max_pd(v, k.low), k.high);
    return _mm_sll_epi32(_mm256_cvtpd_epi32(v), k.shift);
}

// Eight samples at a time where the processor has AVX2: quantizeSample's arithmetic lane by
// lane, every operation rounding as the scalar one does (no fused multiply-add), so the output
// is the same bit for bit. Returns how many samples it did; the caller does the rest.
__attribute__((target("avx2"))) size_t ditherFloatsWide(const float* in, int32_t* out, size_t n, double c,
                                                       unsigned bits, uint32_t& state)
{
    // The k-th value of lane j is the generator 4j + k + 1 steps on from the state.
    __m256i stepA[4], stepC[4];
    for (unsigned m = 0; m < 4; ++m) {
        uint32_t a[8], b[8];
        for (unsigned j = 0; j < 8; ++j) {
            const Step step = stepsOf(4 * j + m + 1);
            a[j] = step.a;
            b[j] = step.c;
        }
        stepA[m] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
        stepC[m] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    }
    const Step s32 = stepsOf(32);
    const __m256i sign = _mm256_set1_epi32(INT32_MIN);
    const WideConstants k{_mm256_set1_pd(4294967296.0), _mm256_set1_pd(0x1p-64), _mm256_set1_pd(1.0),
                          _mm256_setzero_pd(), _mm256_set1_pd(c), _mm256_set1_pd(-c), _mm256_set1_pd(c - 1.0),
                          _mm_cvtsi32_si128(int(32 - bits))};
    const __m256i a0 = stepA[0], a1 = stepA[1], a2 = stepA[2], a3 = stepA[3];
    const __m256i c0 = stepC[0], c1 = stepC[1], c2 = stepC[2], c3 = stepC[3];
    uint32_t st = state;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i s0 = _mm256_set1_epi32(int(st));
        // Less 2^31: signed lanes that convert exactly.
        const __m256i s[4] = {_mm256_xor_si256(_mm256_add_epi32(_mm256_mullo_epi32(s0, a0), c0), sign),
                              _mm256_xor_si256(_mm256_add_epi32(_mm256_mullo_epi32(s0, a1), c1), sign),
                              _mm256_xor_si256(_mm256_add_epi32(_mm256_mullo_epi32(s0, a2), c2), sign),
                              _mm256_xor_si256(_mm256_add_epi32(_mm256_mullo_epi32(s0, a3), c3), sign)};
        st = s32.a * st + s32.c;
        const __m128i q0 = ditherFour(_mm_loadu_ps(in + i), _mm256_cvtepi32_pd(_mm256_castsi256_si128(s[0])),
                                      _mm256_cvtepi32_pd(_mm256_castsi256_si128(s[1])),
                                      _mm256_cvtepi32_pd(_mm256_castsi256_si128(s[2])),
                                      _mm256_cvtepi32_pd(_mm256_castsi256_si128(s[3])), k);
        const __m128i q1 = ditherFour(_mm_loadu_ps(in + i + 4), _mm256_cvtepi32_pd(_mm256_extracti128_si256(s[0], 1)),
                                      _mm256_cvtepi32_pd(_mm256_extracti128_si256(s[1], 1)),
                                      _mm256_cvtepi32_pd(_mm256_extracti128_si256(s[2], 1)),
                                      _mm256_cvtepi32_pd(_mm256_extracti128_si256(s[3], 1)), k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), q0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), q1);
    }
    state = st;
    return i;
}

bool haveWideDither()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#else
size_t ditherFloatsWide(const float*, int32_t*, size_t, double, unsigned, uint32_t&) { return 0; }
bool haveWideDither() { return false; }
#endif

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
        const size_t n = got * m_asbd.mChannelsPerFrame;
        size_t i = 0;
        if constexpr (Dither) {
            if (haveWideDither()) {
                i = ditherFloatsWide(reinterpret_cast<const float*>(p), reinterpret_cast<int32_t*>(p), n, c, bits, state);
                p += 4 * i;
            }
        }
        // In place: each sample is read before its slot is written.
        for (; i < n; ++i, p += 4) {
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

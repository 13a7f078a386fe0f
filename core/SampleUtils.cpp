/*
 * Describes the pipeline's PCM layout and converts samples to and from it. pack and unpack move
 * integers between 32-bit containers, where the significant bytes are at the top, and tight
 * samples of 1 to 3 bytes. The two readSamplesAs wrappers share a template that pulls a block from
 * a source and converts it to float or double. Half floats go through a table that is built on
 * first use and shared by all threads.
 */
#include "core/SampleUtils.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>

// The byte offsets in packTo and the memcpy loads further down depend on this order.
static_assert(std::endian::native == std::endian::little, "the pipeline's PCM is little-endian");

namespace util {

AudioStreamBasicDescription pipelineFormat(double sampleRate, unsigned channels, unsigned bits,
                                           bool isFloat)
{
    AudioStreamBasicDescription asbd{};
    unsigned containerBytes;
    if (isFloat) {
        // A 24-bit float has no container of its own: it sits in 4 bytes and is flagged as aligned
        // high.
        containerBytes = bits == 16 ? 2 : bits == 64 ? 8 : 4;
        asbd.mFormatFlags = kAudioFormatFlagIsFloat |
                            (bits == 24 ? kAudioFormatFlagIsAlignedHigh : kAudioFormatFlagIsPacked);
    } else {
        containerBytes = 4;
        // 32 bits fill the container and count as packed; 24-bit stereo is aligned high with 8
        // bytes per frame.
        asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger |
                            (bits < 32 ? kAudioFormatFlagIsAlignedHigh : kAudioFormatFlagIsPacked);
    }
    asbd.mSampleRate = sampleRate;
    asbd.mFormatID = kAudioFormatLinearPCM;
    asbd.mFramesPerPacket = 1;
    asbd.mChannelsPerFrame = channels;
    asbd.mBytesPerFrame = asbd.mBytesPerPacket = containerBytes * channels;
    asbd.mBitsPerChannel = bits;
    asbd.mReserved = 0;
    return asbd;
}

namespace {

// Keeps the top ToBytes bytes of each 32-bit container, in place and front to back (the write
// position never passes the read position).
template <unsigned ToBytes>
void packTo(uint8_t* p, size_t count)
{
    uint8_t* out = p;
    for (size_t i = 0; i < count; ++i) {
        // Skips the low bytes, which are dropped without rounding. With ToBytes 2, sample 1 is
        // read from bytes 6 and 7 and written to bytes 2 and 3.
        const uint8_t* in = p + i * 4 + (4 - ToBytes);
        for (unsigned b = 0; b < ToBytes; ++b)
            out[b] = in[b];
        out += ToBytes;
    }
}

} // namespace

// Works in place and updates *nbytes to the packed size. Equal widths leave everything as it is;
// otherwise only narrowing from 4 bytes is accepted.
void pack(void* buffer, size_t* nbytes, unsigned fromBytes, unsigned toBytes)
{
    if (fromBytes == toBytes)
        return;
    if (fromBytes != 4 || toBytes < 1 || toBytes > 3)
        throw std::runtime_error("util::pack(): BUG");
    auto* p = static_cast<uint8_t*>(buffer);
    size_t count = *nbytes / 4;
    switch (toBytes) {
    case 3:
        packTo<3>(p, count);
        break;
    case 2:
        packTo<2>(p, count);
        break;
    case 1:
        packTo<1>(p, count);
        break;
    }
    *nbytes = count * toBytes;
}

// The buffers must not overlap, as the output outgrows the input. dst needs room for 4 bytes per
// sample when widening: 6 bytes of 16-bit input become 12, and *nbytes is updated to that.
void unpack(const void* src, void* dst, size_t* nbytes, unsigned fromBytes, unsigned toBytes)
{
    if (fromBytes == toBytes) {
        std::memcpy(dst, src, *nbytes);
        return;
    }
    if (toBytes != 4 || fromBytes < 1 || fromBytes > 3)
        throw std::runtime_error("util::unpack(): BUG");
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint32_t*>(dst);
    size_t count = *nbytes / fromBytes;
    switch (fromBytes) {
    case 1:
        for (size_t i = 0; i < count; ++i)
            out[i] = uint32_t(in[i]) << 24;
        break;
    case 2:
        // The bytes 0x34 0x12 become 0x12340000, so the sample's sign bit lands in the container's
        // sign bit.
        for (size_t i = 0; i < count; ++i)
            out[i] = (uint32_t(in[2 * i]) << 16) | (uint32_t(in[2 * i + 1]) << 24);
        break;
    case 3:
        for (size_t i = 0; i < count; ++i)
            out[i] = (uint32_t(in[3 * i]) << 8) | (uint32_t(in[3 * i + 1]) << 16) |
                     (uint32_t(in[3 * i + 2]) << 24);
        break;
    }
    *nbytes = count * 4;
}

} // namespace util

namespace {

std::atomic<const float*> kHalfToFloatTable{nullptr};

// Rebuilds the bits in single precision. Adding 112 moves the exponent bias from 15 to 127: 0x3C00
// has e = 15, which becomes 127 and gives 1.0.
float halfBitsToFloat(uint16_t h)
{
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1F;
    uint32_t m = h & 0x3FF;
    uint32_t bits;
    if (e == 0) {
        if (m == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise the mantissa into single precision.
            int exp = -14;
            // Shifts until the leading one reaches bit 10, lowering the exponent each time. The
            // smallest value, m = 1, takes ten shifts and ends at exponent -24.
            while (!(m & 0x400)) {
                m <<= 1;
                --exp;
            }
            // Single precision implies the leading one, so it is not stored.
            m &= 0x3FF;
            bits = sign | (uint32_t(exp + 127) << 23) | (m << 13);
        }
    } else if (e == 31) {
        // A zero mantissa stays infinity; a nonzero one stays NaN.
        bits = sign | 0x7F800000u | (m << 13);
    } else {
        bits = sign | ((e + 112) << 23) | (m << 13);
    }
    return std::bit_cast<float>(bits);
}

const float* halfTable()
{
    // Acquire pairs with the publishing exchange, so a thread that sees the pointer also sees the
    // filled entries.
    const float* table = kHalfToFloatTable.load(std::memory_order_acquire);
    if (table)
        return table;
    float* built = new float[65536];
    for (uint32_t h = 0; h < 65536; ++h)
        built[h] = halfBitsToFloat(uint16_t(h));
    const float* expected = nullptr;
    // Threads may build the table at the same time, but only one is published, and it is never
    // freed because readers hold bare pointers to it. On failure the exchange stores the winner's
    // pointer in expected.
    if (kHalfToFloatTable.compare_exchange_strong(expected, built, std::memory_order_acq_rel))
        return built;
    delete[] built; // another thread published first
    return expected;
}

[[noreturn]] void conversionBug()
{
    throw std::runtime_error("readSamplesAsFloat(): BUG");
}

// DirectWidth is the byte size of Out. Source floats of that size are read straight into dst;
// everything else passes through scratch, which the caller keeps between calls and which only
// grows. dst must hold nframes times the channel count.
template <typename Out, size_t DirectWidth>
size_t readSamplesAs(ISource* src, std::vector<uint8_t>* scratch, Out* dst, size_t nframes)
{
    const AudioStreamBasicDescription& asbd = src->getSampleFormat();
    unsigned channels = asbd.mChannelsPerFrame;
    // Without channels the width is 0, which both checks below reject.
    unsigned width = channels ? asbd.mBytesPerFrame / channels : 0;
    bool isFloat = asbd.mFormatFlags & kAudioFormatFlagIsFloat;
    if (isFloat && width != 2 && width != 4 && width != 8)
        conversionBug();
    if (!isFloat && width != 4)
        conversionBug(); // integers travel in 32-bit containers only
    if (isFloat && width == DirectWidth)
        return src->readSamples(dst, nframes);

    size_t need = nframes * asbd.mBytesPerFrame;
    if (scratch->size() < need)
        scratch->resize(need);
    size_t frames = src->readSamples(scratch->data(), nframes);
    // Only delivered frames are converted; the rest of dst is left untouched after a short read.
    size_t count = frames * channels;
    const uint8_t* in = scratch->data();
    if (isFloat && width == 2) {
        const float* table = halfTable();
        for (size_t i = 0; i < count; ++i) {
            uint16_t h;
            // memcpy reads the value from the byte buffer without alignment or aliasing trouble.
            std::memcpy(&h, in + 2 * i, 2);
            dst[i] = Out(table[h]);
        }
    } else if (isFloat && width == 4) {
        for (size_t i = 0; i < count; ++i) {
            float f;
            std::memcpy(&f, in + 4 * i, 4);
            dst[i] = Out(f);
        }
    } else if (isFloat) {
        for (size_t i = 0; i < count; ++i) {
            double d;
            std::memcpy(&d, in + 8 * i, 8);
            dst[i] = Out(d);
        }
    } else {
        // Full scale is 2 to the power 31: -2147483648 becomes -1.0 and 0x40000000 becomes 0.5. As
        // a float the largest integer rounds to exactly 1.0; as a double it stays just below.
        constexpr Out kScale = Out(1.0 / 2147483648.0);
        for (size_t i = 0; i < count; ++i) {
            int32_t v;
            std::memcpy(&v, in + 4 * i, 4);
            dst[i] = Out(v) * kScale;
        }
    }
    return frames;
}

} // namespace

float halfToFloat(uint16_t half)
{
    // The table has an entry for each 16-bit pattern, so no range check is needed.
    return halfTable()[half];
}

size_t readSamplesAsFloat(ISource* src, std::vector<uint8_t>* scratch, float* dst, size_t nframes)
{
    return readSamplesAs<float, 4>(src, scratch, dst, nframes);
}

size_t readSamplesAsDouble(ISource* src, std::vector<uint8_t>* scratch, double* dst,
                           size_t nframes)
{
    return readSamplesAs<double, 8>(src, scratch, dst, nframes);
}

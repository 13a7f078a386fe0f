#include "platform/toolbox/alac/AlacRice.h"

#include <algorithm>

namespace alac {
namespace {

constexpr uint32_t kMaxPrefix = 9;

inline unsigned log2u(uint32_t v) { return v ? 31u - unsigned(__builtin_clz(v)) : 0u; }

inline void putScalar(BitWriter& out, uint32_t value, unsigned k, unsigned escapeBits)
{
    const uint32_t m = (1u << k) - 1;
    const uint32_t q = value / m;
    if (q >= kMaxPrefix) {
        out.put((1u << kMaxPrefix) - 1, kMaxPrefix);
        out.put(value, escapeBits);
        return;
    }
    const uint32_t r = value - q * m;
    // q ones and a zero, then the remainder: k-1 zero bits for 0, else r+1 in k bits. Shifting
    // the k-bit form right by one gives the form for 0 (its low bit is the 1 of r+1): no branch
    // on the data, which would be mispredicted often. k = 1 always has r = 0.
    const uint32_t prefix = ((1u << q) - 1) << 1;
    const unsigned zero = r == 0;
    out.putFitting(((prefix << k) | (r + 1)) >> zero, q + 1 + k - zero);
}

inline uint32_t getScalar(BitReader& in, unsigned k, unsigned escapeBits)
{
    const uint32_t w = in.peek32();
    const uint32_t ones = unsigned(__builtin_clz(~w | 0x007FFFFFu));  // at most 9
    if (ones >= kMaxPrefix) {
        in.skip(kMaxPrefix);
        return in.get(escapeBits);
    }
    in.skip(ones + 1);
    if (k == 1)
        return ones;
    const uint32_t m = (1u << k) - 1;
    const uint32_t extra = in.peek32() >> (32 - k);
    uint32_t x = ones * m;
    if (extra > 1) {
        x += extra - 1;
        in.skip(k);
    } else {
        in.skip(k - 1);
    }
    return x;
}

} // namespace

void riceEncode(BitWriter& writer, const int32_t* res, uint32_t count, const RiceParams& p)
{
    // Locals throughout: the writer's stores go through a byte pointer, which may alias anything
    // the compiler cannot see is private, and would have it reload the state after each store.
    BitWriter out = writer;
    const uint32_t mult = p.historyMult;
    const unsigned kLimit = p.kLimit;
    const unsigned sampleBits = p.sampleBits;
    uint32_t history = p.initialHistory;
    uint32_t signModifier = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned k = std::min(log2u((history >> 9) + 3), kLimit);
        const int32_t v = res[i];
        const uint32_t n = (uint32_t(v) << 1) ^ uint32_t(v >> 31);
        putScalar(out, n - signModifier, k, sampleBits);
        signModifier = 0;
        if (n > 0xFFFF)
            history = 0xFFFF;
        else
            history += n * mult - ((history * mult) >> 9);
        if (history < 128 && i + 1 < count) {
            uint32_t run = 0;
            while (i + 1 + run < count && res[i + 1 + run] == 0 && run < 0xFFFF)
                ++run;
            const unsigned kr = std::min(7 - log2u(history) + ((history + 16) >> 6), kLimit);
            putScalar(out, run, kr, 16);
            i += run;
            signModifier = 1;  // a run ends at a non-zero value (frames are far shorter than 65535)
            history = 0;
        }
    }
    writer = out;
}

bool riceDecode(BitReader& in, int32_t* res, uint32_t count, const RiceParams& p)
{
    uint32_t history = p.initialHistory;
    uint32_t signModifier = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned k = std::min(log2u((history >> 9) + 3), p.kLimit);
        const uint32_t n = getScalar(in, k, p.sampleBits) + signModifier;
        signModifier = 0;
        res[i] = int32_t(n >> 1) ^ -int32_t(n & 1);
        if (n > 0xFFFF)
            history = 0xFFFF;
        else
            history += n * p.historyMult - ((history * p.historyMult) >> 9);
        if (history < 128 && i + 1 < count) {
            const unsigned kr = std::min(7 - log2u(history) + ((history + 16) >> 6), p.kLimit);
            const uint32_t run = getScalar(in, kr, 16);
            if (run > 0) {
                if (run >= count - i)
                    return false;
                std::fill(res + i + 1, res + i + 1 + run, 0);
                i += run;
            }
            signModifier = run <= 0xFFFF ? 1 : 0;
            history = 0;
        }
        if (in.overrun())
            return false;
    }
    return true;
}

} // namespace alac

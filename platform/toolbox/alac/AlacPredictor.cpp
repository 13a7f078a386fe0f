/*
 * Turns blocks of integer samples into prediction residuals and back, both directions sharing one
 * prediction sum and one coefficient update so that they stay in step. The first sample is stored
 * as is, the next ones as plain differences until a full window exists, and the rest as errors of
 * an adaptive prediction. The coefficients are the only state: the caller supplies them and each
 * predicted sample may change them in place. Both directions must therefore start a block from
 * equal coefficients and use the same order, shift and bits.
 */
#include "platform/toolbox/alac/AlacPredictor.h"

#include "platform/toolbox/alac/AlacBits.h"

#include <cstdint>
#include <cstring>

namespace alac {
namespace {

inline int32_t signOf(int32_t v) { return (v > 0) - (v < 0); }

// One sign-sign adaptation step after a sample with error `error`; window points at the oldest
// sample of the window, d is the sample before it.
template <unsigned Order>
inline void adapt(int16_t* coefs, const int32_t* window, int32_t d, int32_t error, unsigned shift,
                  unsigned order)
{
    // Order 0 stands for a length known only at run time; other values make the loop bound a
    // compile-time constant.
    const unsigned n = Order ? Order : order;
    const int32_t errorSign = signOf(error);
    if (!errorSign)
        return;
    // Unsigned arithmetic gives the wrap-around that signed overflow would leave undefined.
    uint32_t e = uint32_t(error);
    // The product is the magnitude of the error still unexplained. The walk starts at the oldest
    // sample and stops once that reaches zero or changes sign, so later coefficients may stay
    // untouched.
    for (unsigned j = 0; j < n && int32_t(e * uint32_t(errorSign)) > 0; ++j) {
        int32_t val = int32_t(uint32_t(d) - uint32_t(window[j]));
        const int32_t sign = signOf(val) * errorSign;
        // With error 5, d 10 and window[j] 14, val is -4 and sign -1, so the coefficient rises by
        // 1. That raises the next prediction for a similar window and shrinks a positive error.
        coefs[j] = int16_t(coefs[j] - sign);
        // val becomes its own magnitude carrying the sign of the error, so the subtraction below
        // moves e towards zero. The arithmetic shift rounds down: at shift 2 a magnitude of 3
        // takes 0 off a positive error but 1 off a negative one. Both directions depend on this
        // asymmetry.
        val = int32_t(uint32_t(val) * uint32_t(sign));
        e -= uint32_t(val >> shift) * (j + 1u);
    }
}

// The prediction sum as decoders form it: 32-bit with wrap-around.
template <unsigned Order>
inline int32_t predictionSum(const int16_t* coefs, const int32_t* window, int32_t d, unsigned order)
{
    const unsigned n = Order ? Order : order;
    uint32_t sum = 0;
    for (unsigned j = 0; j < n; ++j)
        sum += (uint32_t(window[j]) - uint32_t(d)) * uint32_t(int32_t(coefs[j]));
    return int32_t(sum);
}

template <unsigned Order>
bool predictLoop(const int32_t* x, int32_t* r, uint32_t count, int16_t* coefs, unsigned order,
                 unsigned shift, unsigned bits)
{
    // Half the divisor, for rounding to nearest: at shift 9 it is 256, and a sum of 700 gives 956
    // >> 9 = 1. Needs a shift of at least 1.
    const int32_t half = int32_t(1) << (shift - 1);
    bool exact = true;
    // The first predicted index is the first with a full window and a sample before it: for order
    // 4 that is i = 5, with window x[1] to x[4] and d = x[0].
    for (uint32_t i = order + 1; i < count; ++i) {
        const int32_t* window = x + i - order;
        const int32_t d = x[i - order - 1];
        const int32_t sum = predictionSum<Order>(coefs, window, d, order);
        // Rounding the sum overflows 32 bits in decoders that round in 32 bits and not in
        // those that widen first.
        if (sum > INT32_MAX - half)
            exact = false;
        // Rounds in 64 bits just as reconstructLoop does, so the two stay inverse even for a block
        // reported as inexact; the loop runs on and fills every residual.
        const int32_t pred = int32_t((int64_t(sum) + half) >> shift);
        const int32_t err = signExtend(int32_t(uint32_t(x[i]) - uint32_t(d) - uint32_t(pred)), bits);
        r[i] = err;
        // Adapts on the wrapped residual, the very value the decoder reads, and not on the
        // unwrapped difference.
        adapt<Order>(coefs, window, d, err, shift, order);
    }
    return exact;
}

// Mirrors predictLoop, but its window consists of samples it has already rebuilt, so samples must
// be produced strictly in order.
template <unsigned Order>
void reconstructLoop(const int32_t* r, int32_t* x, uint32_t count, int16_t* coefs, unsigned order,
                     unsigned shift, unsigned bits)
{
    const int64_t half = int64_t(1) << (shift - 1);
    for (uint32_t i = order + 1; i < count; ++i) {
        const int32_t* window = x + i - order;
        const int32_t d = x[i - order - 1];
        const int32_t pred = int32_t((int64_t(predictionSum<Order>(coefs, window, d, order)) + half) >> shift);
        x[i] = signExtend(int32_t(uint32_t(pred) + uint32_t(d) + uint32_t(r[i])), bits);
        // r[i] is read again after x[i] was stored, so the two arrays must not overlap.
        adapt<Order>(coefs, window, d, r[i], shift, order);
    }
}

} // namespace

// x and r must be separate arrays, since earlier samples are read after their residuals are
// written. As coefs are changed, a caller that wants to run the same block again needs a copy of
// the starting values.
bool predictResiduals(const int32_t* x, int32_t* r, uint32_t count, int16_t* coefs, unsigned order,
                      unsigned shift, unsigned bits)
{
    // Also keeps count - 1 below from wrapping.
    if (count == 0)
        return true;
    r[0] = x[0];
    if (order == 0) {
        std::memcpy(r + 1, x + 1, (count - 1) * sizeof(int32_t));
        return true;
    }
    // End of the plain differences: the whole block for kFirstDifferenceOrder, else order + 1
    // capped at count. Order 4 gives 5 for a long block and 3 for a block of 3, which leaves the
    // prediction loop nothing to do.
    const uint32_t warm = order == kFirstDifferenceOrder ? count : (order + 1 < count ? order + 1 : count);
    for (uint32_t i = 1; i < warm; ++i)
        r[i] = signExtend(int32_t(uint32_t(x[i]) - uint32_t(x[i - 1])), bits);
    if (order == kFirstDifferenceOrder)
        return true;
    // Picks a loop with a fixed window length for orders 1 to 16; longer windows share the
    // run-time version.
    switch (order) {
    case 1: return predictLoop<1>(x, r, count, coefs, order, shift, bits);
    case 2: return predictLoop<2>(x, r, count, coefs, order, shift, bits);
    case 3: return predictLoop<3>(x, r, count, coefs, order, shift, bits);
    case 4: return predictLoop<4>(x, r, count, coefs, order, shift, bits);
    case 5: return predictLoop<5>(x, r, count, coefs, order, shift, bits);
    case 6: return predictLoop<6>(x, r, count, coefs, order, shift, bits);
    case 7: return predictLoop<7>(x, r, count, coefs, order, shift, bits);
    case 8: return predictLoop<8>(x, r, count, coefs, order, shift, bits);
    case 9: return predictLoop<9>(x, r, count, coefs, order, shift, bits);
    case 10: return predictLoop<10>(x, r, count, coefs, order, shift, bits);
    case 11: return predictLoop<11>(x, r, count, coefs, order, shift, bits);
    case 12: return predictLoop<12>(x, r, count, coefs, order, shift, bits);
    case 13: return predictLoop<13>(x, r, count, coefs, order, shift, bits);
    case 14: return predictLoop<14>(x, r, count, coefs, order, shift, bits);
    case 15: return predictLoop<15>(x, r, count, coefs, order, shift, bits);
    case 16: return predictLoop<16>(x, r, count, coefs, order, shift, bits);
    default: return predictLoop<0>(x, r, count, coefs, order, shift, bits);
    }
}

void reconstructSamples(const int32_t* r, int32_t* x, uint32_t count, int16_t* coefs, unsigned order,
                        unsigned shift, unsigned bits)
{
    if (count == 0)
        return;
    x[0] = r[0];
    if (order == 0) {
        std::memcpy(x + 1, r + 1, (count - 1) * sizeof(int32_t));
        return;
    }
    const uint32_t warm = order == kFirstDifferenceOrder ? count : (order + 1 < count ? order + 1 : count);
    for (uint32_t i = 1; i < warm; ++i)
        x[i] = signExtend(int32_t(uint32_t(x[i - 1]) + uint32_t(r[i])), bits);
    // At shift 0 the rounding term would shift by shift - 1, which wraps, so only the samples up
    // to the warm-up are written.
    if (order == kFirstDifferenceOrder || shift == 0)
        return;
    // The same split as in predictResiduals; the choice affects speed only, as each instance
    // computes the same values for a given order.
    switch (order) {
    case 1: reconstructLoop<1>(r, x, count, coefs, order, shift, bits); break;
    case 2: reconstructLoop<2>(r, x, count, coefs, order, shift, bits); break;
    case 3: reconstructLoop<3>(r, x, count, coefs, order, shift, bits); break;
    case 4: reconstructLoop<4>(r, x, count, coefs, order, shift, bits); break;
    case 5: reconstructLoop<5>(r, x, count, coefs, order, shift, bits); break;
    case 6: reconstructLoop<6>(r, x, count, coefs, order, shift, bits); break;
    case 7: reconstructLoop<7>(r, x, count, coefs, order, shift, bits); break;
    case 8: reconstructLoop<8>(r, x, count, coefs, order, shift, bits); break;
    case 9: reconstructLoop<9>(r, x, count, coefs, order, shift, bits); break;
    case 10: reconstructLoop<10>(r, x, count, coefs, order, shift, bits); break;
    case 11: reconstructLoop<11>(r, x, count, coefs, order, shift, bits); break;
    case 12: reconstructLoop<12>(r, x, count, coefs, order, shift, bits); break;
    case 13: reconstructLoop<13>(r, x, count, coefs, order, shift, bits); break;
    case 14: reconstructLoop<14>(r, x, count, coefs, order, shift, bits); break;
    case 15: reconstructLoop<15>(r, x, count, coefs, order, shift, bits); break;
    case 16: reconstructLoop<16>(r, x, count, coefs, order, shift, bits); break;
    default: reconstructLoop<0>(r, x, count, coefs, order, shift, bits); break;
    }
}

} // namespace alac

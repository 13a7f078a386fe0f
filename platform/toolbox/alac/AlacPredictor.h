// The codec's adaptive linear predictor. Each prediction works on differences to the sample just
// before the predictor's window; after each sample the coefficients move one step toward
// reducing the error (sign-sign adaptation), so the decoder repeats the encoder's adaptation.
//
// Coefficients are held in window order: coefs[0] weighs the oldest sample of the window,
// coefs[order-1] the most recent one (the bitstream stores them most recent first).
#pragma once

#include <cstdint>

namespace alac {

constexpr unsigned kMaxOrder = 30;
// Order that selects plain first differences without coefficients.
constexpr unsigned kFirstDifferenceOrder = 31;

// Computes residuals of samples (values fitting `bits` bits). Returns false when a prediction
// sum leaves the 32-bit range, where decoders differ in how they round; the caller then codes
// the channel another way. coefs are adapted in place.
bool predictResiduals(const int32_t* samples, int32_t* residuals, uint32_t count, int16_t* coefs,
                      unsigned order, unsigned shift, unsigned bits);

// The inverse: rebuilds samples from residuals. Also handles kFirstDifferenceOrder.
void reconstructSamples(const int32_t* residuals, int32_t* samples, uint32_t count, int16_t* coefs,
                        unsigned order, unsigned shift, unsigned bits);

} // namespace alac

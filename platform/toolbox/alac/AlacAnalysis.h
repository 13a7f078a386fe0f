// Predictor design for one channel of a packet: windowed autocorrelation and Levinson-Durbin
// recursion, then an order chosen from the prediction error each order leaves.
#pragma once

#include "platform/toolbox/alac/AlacPredictor.h"

#include <cstdint>

namespace alac {

struct PredictorChoice {
    unsigned order = 0;
    unsigned shift = 9;
    int16_t coefs[kMaxOrder] = {};  // window order, see AlacPredictor.h
    double exact[kMaxOrder] = {};   // unquantised, window order
};

// Quantises choice.exact with `shift` fractional bits (at most 15) into choice.coefs.
void quantize(PredictorChoice& choice, unsigned shift);
// The finest shift (up to maxShift) at which the coefficients still fit 16 bits.
unsigned finestShift(const PredictorChoice& choice, unsigned maxShift);

class PredictorDesigner {
public:
    explicit PredictorDesigner(unsigned maxOrder);

    // samples: count values of one channel.
    PredictorChoice design(const int32_t* samples, uint32_t count);

private:
    unsigned m_maxOrder;
    double m_window[4096 + 1];
    uint32_t m_windowLength = 0;
    double m_buffer[4096];
};

} // namespace alac

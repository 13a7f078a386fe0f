// Helpers of the end-to-end tests that feed the program generated audio (made by sox, see
// testsupport::makeTone) and compare what the decoders give back: a correlation search finds the
// decoder's delay.
#pragma once

#include "tests/support/Tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace drivertest {

// The shift of decoded against reference that matches best (normalised correlation).
inline int bestLag(const std::vector<float>& reference, const std::vector<float>& decoded, int maxLag)
{
    int best = -1;
    double bestScore = -2;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double dot = 0, energy = 0;
        for (size_t i = 4096; i < reference.size() && i + lag < decoded.size(); i += 3) {
            dot += reference[i] * decoded[i + lag];
            energy += decoded[i + lag] * decoded[i + lag];
        }
        double score = energy > 0 ? dot / std::sqrt(energy) : -1;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

} // namespace drivertest

// Kaiser-windowed sinc low-pass design: the cut-off sits in the middle of the transition band,
// and the window's beta and the length follow Kaiser's formulas for the attenuation asked.
#include "platform/vantra/vantra.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x)
{
    double sum = 1, term = 1;
    const double q = x * x / 4;
    for (int k = 1; k < 500; ++k) {
        term *= q / (double(k) * k);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

double kaiserBeta(double attenuation)
{
    if (attenuation > 50)
        return 0.1102 * (attenuation - 8.7);
    if (attenuation >= 21)
        return 0.5842 * std::pow(attenuation - 21, 0.4) + 0.07886 * (attenuation - 21);
    return 0;
}

constexpr int kMaxTaps = 1 << 22;

} // namespace

extern "C" double* vantra_design_lpf(double passband, double stopband, double nyquist,
                                     double attenuation, int* taps, int phase, double kaiser_beta)
{
    if (!taps || phase != 0 || !(nyquist > 0) || !(passband > 0) || !(stopband > passband) ||
        stopband > nyquist || !(attenuation > 0) || *taps < 0 || *taps > kMaxTaps)
        return nullptr;
    // Transition width in radians per sample.
    const double width = std::numbers::pi * (stopband - passband) / nyquist;
    int n = *taps;
    if (n == 0) {
        const double estimate = std::ceil((attenuation - 7.95) / (2.285 * width)) + 1;
        if (!(estimate < kMaxTaps))
            return nullptr;
        n = std::max(3, int(estimate)) | 1;
    }
    const double beta = kaiser_beta < 0 ? kaiserBeta(attenuation) : kaiser_beta;
    double* h = static_cast<double*>(std::malloc(sizeof(double) * size_t(n)));
    if (!h)
        return nullptr;
    const double cutoff = (passband + stopband) / 2 / nyquist; // fraction of Nyquist
    const double centre = (n - 1) / 2.0;
    const double norm = besselI0(beta);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double t = i - centre;
        const double x = std::numbers::pi * cutoff * t;
        const double sinc = t == 0 ? cutoff : cutoff * std::sin(x) / x;
        const double r = centre > 0 ? t / centre : 0;
        const double window = besselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / norm;
        h[i] = sinc * window;
        sum += h[i];
    }
    // Unity gain at DC.
    for (int i = 0; i < n; ++i)
        h[i] /= sum;
    *taps = n;
    return h;
}

extern "C" void vantra_free(void* p) { std::free(p); }

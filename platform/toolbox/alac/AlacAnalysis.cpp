#include "platform/toolbox/alac/AlacAnalysis.h"

#include <algorithm>
#include <cmath>

namespace alac {

PredictorDesigner::PredictorDesigner(unsigned maxOrder) : m_maxOrder(std::min(maxOrder, kMaxOrder)) {}

PredictorChoice PredictorDesigner::design(const int32_t* x, uint32_t count)
{
    PredictorChoice choice;
    const unsigned maxOrder = std::min<unsigned>(m_maxOrder, count > 32 ? count / 4 : 0);
    if (maxOrder == 0 || count > 4096)
        return choice;

    if (m_windowLength != count) {
        // Welch window: keeps the frame's edges from biasing the autocorrelation.
        const double half = (count - 1) / 2.0;
        for (uint32_t i = 0; i < count; ++i) {
            const double t = (i - half) / (half + 1);
            m_window[i] = float(1.0 - t * t);
        }
        m_windowLength = count;
    }
    for (uint32_t i = 0; i < count; ++i)
        m_buffer[i] = float(x[i]) * m_window[i];

    double autoc[kMaxOrder + 1];
    for (unsigned lag = 0; lag <= maxOrder; ++lag) {
        double s = 0;
        const float* a = m_buffer;
        const float* b = m_buffer + lag;
        const uint32_t n = count - lag;
        // Blocks of float sums keep the loop vectorisable without losing much precision.
        uint32_t i = 0;
        while (i < n) {
            const uint32_t end = std::min(n, i + 256);
            float block = 0;
            for (; i < end; ++i)
                block += a[i] * b[i];
            s += block;
        }
        autoc[lag] = s;
    }
    if (autoc[0] <= 0)
        return choice;  // silence: order 0 codes it in runs of zeros
    autoc[0] *= 1.0 + 1e-9;

    // Levinson-Durbin, keeping the coefficients of every order.
    double lpc[kMaxOrder][kMaxOrder];
    double error[kMaxOrder + 1];
    double a[kMaxOrder] = {};
    double err = autoc[0];
    error[0] = err;
    unsigned reached = 0;
    for (unsigned i = 0; i < maxOrder; ++i) {
        double r = -autoc[i + 1];
        for (unsigned j = 0; j < i; ++j)
            r -= a[j] * autoc[i - j];
        r /= err;
        a[i] = r;
        for (unsigned j = 0; j < i / 2 + (i & 1); ++j) {
            const double t = a[j];
            a[j] += r * a[i - 1 - j];
            if (j != i - 1 - j)
                a[i - 1 - j] += r * t;
        }
        err *= 1.0 - r * r;
        if (err <= 0)
            break;
        error[i + 1] = err;
        for (unsigned j = 0; j <= i; ++j)
            lpc[i][j] = -a[j];
        reached = i + 1;
    }
    if (reached == 0)
        return choice;

    // Estimated bits: residual entropy of a Laplacian-like error plus 16 bits per coefficient.
    unsigned best = 1;
    double bestBits = 1e300;
    for (unsigned p = 1; p <= reached; ++p) {
        const double e = std::max(error[p], 1e-9);
        const double bits = 0.5 * count * std::log2(e / autoc[0]) + 16.0 * p;
        if (bits < bestBits) {
            bestBits = bits;
            best = p;
        }
    }
    choice.order = best;
    const double scale = double(1 << choice.shift);
    for (unsigned k = 1; k <= best; ++k) {
        const double c = std::round(lpc[best - 1][k - 1] * scale);
        choice.coefs[best - k] = int16_t(std::clamp(c, -32768.0, 32767.0));
    }
    return choice;
}

} // namespace alac

#include "platform/toolbox/alac/AlacAnalysis.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace alac {
namespace {

// sum a[i] b[i] over n terms, in four partial sums over i mod 4, added as (s0 + s1) + (s2 + s3);
// the vector form keeps the same sums in its lanes, so both give identical results.
double laggedProduct(const double* a, const double* b, uint32_t n)
{
    uint32_t i = 0;
    double s[4];
#if defined(__SSE2__)
    __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd();
    for (; i + 4 <= n; i += 4) {
        s01 = _mm_add_pd(s01, _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
        s23 = _mm_add_pd(s23, _mm_mul_pd(_mm_loadu_pd(a + i + 2), _mm_loadu_pd(b + i + 2)));
    }
    _mm_storeu_pd(s, s01);
    _mm_storeu_pd(s + 2, s23);
#else
    s[0] = s[1] = s[2] = s[3] = 0;
    for (; i + 4 <= n; i += 4)
        for (unsigned k = 0; k < 4; ++k)
            s[k] += a[i + k] * b[i + k];
#endif
    for (; i < n; ++i)
        s[0] += a[i] * b[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

} // namespace

// Orders up to the base order are always considered. Above it, an order must save
// kHigherOrderBits a sample over the best lower one, and is only looked at when the base order's
// error is below kHigherOrderHint times that of the order before it (the error still falling).
constexpr unsigned kBaseOrder = 4;
constexpr double kHigherOrderBits = 0.1;
constexpr double kHigherOrderHint = 0.8;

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
            m_window[i] = 1.0 - t * t;
        }
        m_windowLength = count;
    }
    for (uint32_t i = 0; i < count; ++i)
        m_buffer[i] = double(x[i]) * m_window[i];

    // Double precision throughout: on smooth material the solver works on differences of
    // autocorrelation terms that agree in their first six or seven digits, which float sums lose.
    // Lags for orders up to the base order first; the rest only when the base order still gained
    // enough over the one below it for higher orders to be worth their time.
    double autoc[kMaxOrder + 2];
    unsigned lags = std::min(maxOrder, kBaseOrder) + 2;
    for (unsigned lag = 0; lag < lags; ++lag)
        autoc[lag] = laggedProduct(m_buffer, m_buffer + lag, count - lag);
    if (autoc[0] <= 0)
        return choice;  // silence: order 0 codes it in runs of zeros
    autoc[0] *= 1.0 + 1e-9;

    // The codec predicts differences to the sample just before its window: with window u_k =
    // x[i-1-k] (k < p) and d = x[i-1-p], x[i] - d ~ sum c_k (u_k - d). The least-squares c for
    // each order follows from the autocorrelation (stationary approximation):
    //   E[z_j z_k] = R|j-k| - R(p-j) - R(p-k) + R0,  E[y z_k] = R(k+1) - R(p+1) - R(p-k) + R0,
    //   error = 2 R0 - 2 R(p+1) - c.b
    double solved[kMaxOrder][kMaxOrder];
    double error[kMaxOrder + 1];
    unsigned reached = 0;
    const double r0 = autoc[0];
    for (unsigned p = 1; p <= maxOrder; ++p) {
        if (p + 1 >= lags) {
            if (!(error[kBaseOrder] < kHigherOrderHint * error[kBaseOrder - 1]))
                break;
            for (; lags < maxOrder + 2; ++lags)
                autoc[lags] = laggedProduct(m_buffer, m_buffer + lags, count - lags);
        }
        double a[kMaxOrder][kMaxOrder];
        double b[kMaxOrder];
        for (unsigned j = 0; j < p; ++j) {
            for (unsigned k = 0; k < p; ++k) {
                const unsigned lag = j > k ? j - k : k - j;
                a[j][k] = autoc[lag] - autoc[p - j] - autoc[p - k] + r0;
            }
            a[j][j] *= 1.0 + 1e-7;
            b[j] = autoc[j + 1] - autoc[p + 1] - autoc[p - j] + r0;
        }
        // Cholesky: a = L L^T.
        bool ok = true;
        for (unsigned j = 0; j < p && ok; ++j) {
            double sum = a[j][j];
            for (unsigned k = 0; k < j; ++k)
                sum -= a[j][k] * a[j][k];
            if (sum <= 0) {
                ok = false;
                break;
            }
            a[j][j] = std::sqrt(sum);
            for (unsigned i = j + 1; i < p; ++i) {
                double t = a[i][j];
                for (unsigned k = 0; k < j; ++k)
                    t -= a[i][k] * a[j][k];
                a[i][j] = t / a[j][j];
            }
        }
        if (!ok)
            break;
        double y[kMaxOrder], c[kMaxOrder];
        for (unsigned i = 0; i < p; ++i) {
            double t = b[i];
            for (unsigned k = 0; k < i; ++k)
                t -= a[i][k] * y[k];
            y[i] = t / a[i][i];
        }
        for (unsigned i = p; i-- > 0;) {
            double t = y[i];
            for (unsigned k = i + 1; k < p; ++k)
                t -= a[k][i] * c[k];
            c[i] = t / a[i][i];
        }
        double cb = 0;
        for (unsigned k = 0; k < p; ++k)
            cb += c[k] * b[k];
        const double e = 2 * r0 - 2 * autoc[p + 1] - cb;
        if (!(e > 0))
            break;
        error[p] = e;
        for (unsigned k = 0; k < p; ++k)
            solved[p - 1][k] = c[k];
        reached = p;
    }
    if (reached == 0)
        return choice;

    // Estimated bits: residual entropy of a Laplacian-like error plus 16 bits per coefficient;
    // orders above the base one cost time in every sample and must save more.
    unsigned best = 1;
    double bestBits = 1e300;
    for (unsigned p = 1; p <= reached; ++p) {
        const double e = std::max(error[p], 1e-9);
        const double bits = 0.5 * count * std::log2(e / r0) + 16.0 * p + (p > kBaseOrder ? kHigherOrderBits * count : 0);
        if (bits < bestBits) {
            bestBits = bits;
            best = p;
        }
    }
    choice.order = best;
    for (unsigned k = 1; k <= best; ++k)
        choice.exact[best - k] = solved[best - 1][k - 1];
    quantize(choice, finestShift(choice, 15));
    return choice;
}

void quantize(PredictorChoice& choice, unsigned shift)
{
    choice.shift = shift;
    const double scale = double(1 << shift);
    for (unsigned j = 0; j < choice.order && j < kMaxOrder; ++j)
        choice.coefs[j] = int16_t(std::clamp(std::round(choice.exact[j] * scale), -32768.0, 32767.0));
}

unsigned finestShift(const PredictorChoice& choice, unsigned maxShift)
{
    double largest = 0;
    for (unsigned j = 0; j < choice.order && j < kMaxOrder; ++j)
        largest = std::max(largest, std::fabs(choice.exact[j]));
    unsigned shift = maxShift;
    while (shift > 1 && largest * double(1 << shift) > 32000)
        --shift;
    return shift;
}

} // namespace alac

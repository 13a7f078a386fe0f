/*
 * Checks and scales the matrix once, then multiplies each block of input frames by it. The
 * constructor sorts the input channels into plain and shifted ones and builds one filter per
 * shifted channel. Each read gathers a block in m_frames, straight from the upstream when nothing
 * is shifted and through readShifted otherwise, and mix turns it into output frames. Samples of
 * one input frame must meet again in m_frames, so the plain ones queue in m_delay while the
 * filters lag.
 */
#include "dsp/MatrixMixer.h"

#include "core/SampleUtils.h"

#include <cmath>
#include <stdexcept>

namespace {

// An odd-length FIR Hilbert transformer (ideal response 2 / (pi k) at odd offsets) under a
// Hamming window, scaled for unity gain in the pass band; about 1/12 s long.
std::vector<double> hilbertTransformer(double rate)
{
    const unsigned m = unsigned(rate / 12);
    // The length is 2c + 1 for odd and even m alike, which puts the centre at c: 48000 Hz gives m
    // = 4000, n = 4001, c = 2000.
    const unsigned n = m | 1;
    const unsigned c = m / 2;
    std::vector<double> h(n);
    // The centre and the even offsets stay zero. The factor 2 / pi is left out because the scaling
    // at the end sets the gain.
    for (unsigned k = 1; k <= c; k += 2) {
        h[c + k] = -1.0 / k;
        h[c - k] = 1.0 / k;
    }
    for (unsigned j = 1; j <= c; ++j) {
        const double w = 0.54 - 0.46 * std::cos(6.283185307179586 * (c + j) / (2.0 * c));
        h[c + j] *= w;
        h[c - j] *= w;
    }
    // The alternating sum is, in magnitude, half the response at a quarter of the sample rate, so
    // 0.5 / s brings the gain there to 1.
    double s = 0;
    for (unsigned k = 1; k <= c; k += 2)
        s = h[c + k] - s;
    for (double& v : h)
        v *= 0.5 / s;
    return h;
}

} // namespace

MatrixMixer::MatrixMixer(const std::shared_ptr<ISource>& src, const Matrix& matrix,
                         bool noNormalize)
    : FilterBase(src), m_matrix(matrix), m_channels(src->getSampleFormat().mChannelsPerFrame),
      m_staging(m_channels), m_module(VantraModule::instance())
{
    if (m_matrix.empty() || m_matrix[0].empty())
        throw std::runtime_error("invalid/unsupported matrix spec");
    const size_t columns = m_matrix[0].size();
    for (const MatrixRow& row : m_matrix)
        if (row.size() != columns)
            throw std::runtime_error("invalid/unsupported matrix spec");
    // Shifting replaces a channel's samples for every output row, so a column taken for shifting
    // may hold no real part in another row.
    for (size_t k = 0; k < columns; ++k) {
        if (m_matrix[0][k].imag() == 0)
            continue;
        for (const MatrixRow& row : m_matrix)
            if (row[k].real() != 0)
                throw std::runtime_error("invalid/unsupported matrix spec");
    }
    if (columns != m_channels)
        throw std::runtime_error("unmatch number of channels with matrix");
    if (!noNormalize) {
        for (MatrixRow& row : m_matrix) {
            // Magnitudes are scaled to add up to 1: the row 1, 0.5, 0.5 becomes 0.5, 0.25, 0.25.
            // An all-zero row stays silent instead of dividing by zero.
            float sum = 0;
            for (const auto& v : row)
                sum += std::hypot(v.real(), v.imag());
            if (sum != 0)
                for (auto& v : row)
                    v *= 1 / sum;
        }
    }
    const double rate = src->getSampleFormat().mSampleRate;
    m_asbd = util::pipelineFormat(rate, uint32_t(m_matrix.size()), 32, true);
    for (uint32_t k = 0; k < columns; ++k)
        (m_matrix[0][k].imag() != 0 ? m_shifted : m_plain).push_back(k);
    if (m_shifted.empty())
        return;
    const std::vector<double> h = hilbertTransformer(rate);
    const int taps = int(h.size());
    for (size_t i = 0; i < m_shifted.size(); ++i) {
        vantra_fir_t* fir = m_module.fir_create(1, h.data(), taps, taps / 2);
        if (!fir)
            throw std::runtime_error("failed to init hilbert transformer");
        m_shifters.emplace_back(fir, m_module.fir_close);
    }
}

size_t MatrixMixer::readShifted(size_t nframes)
{
    // The plain columns of the new frames wait for the shifters' latency.
    const auto delayPlain = [this](std::span<const float> read) {
        for (size_t f = 0; f < read.size() / m_channels; ++f)
            for (uint32_t k : m_plain)
                m_delay.push_back(read[f * m_channels + k]);
    };
    const auto shift = [this](const float* staged, unsigned* consumed, unsigned* written) {
        // Each call overwrites the counts, so every shifter starts from the same ones. The last
        // shifter's answer stands for all, which relies on equal filters taking and writing
        // equally many frames.
        const unsigned available = *consumed, room = *written;
        for (size_t i = 0; i < m_shifted.size(); ++i) {
            const uint32_t k = m_shifted[i];
            // Starting at channel k puts the output into that channel's own slots and leaves the
            // plain slots free.
            const float* in = staged + k;
            float* out = m_frames.data() + k;
            *consumed = available;
            *written = room;
            m_module.fir_process_ni(m_shifters[i].get(), &in, &out, m_channels, m_channels,
                                    consumed, written);
        }
    };
    const unsigned written = m_staging.feed(m_src.get(), nframes, shift, delayPlain);
    // Samples leave the queue in the order delayPlain stored them, by frame and then by m_plain;
    // changing one loop alone would swap channels.
    for (size_t f = 0; f < written; ++f)
        for (uint32_t k : m_plain) {
            m_frames[f * m_channels + k] = m_delay.front();
            m_delay.pop_front();
        }
    return written;
}

void MatrixMixer::mix(float* out, size_t frames) const
{
    const size_t rows = m_matrix.size();
    for (size_t f = 0; f < frames; ++f) {
        const float* in = m_frames.data() + f * m_channels;
        for (size_t r = 0; r < rows; ++r) {
            const MatrixRow& row = m_matrix[r];
            // The phase shift is already in the samples, so the sum of both parts serves as the
            // signed weight: (0, -0.5) weighs its channel by -0.5.
            float sum = 0;
            for (size_t k = 0; k < m_channels; ++k)
                sum = std::fma(row[k].real() + row[k].imag(), in[k], sum);
            out[f * rows + r] = sum;
        }
    }
}

size_t MatrixMixer::readSamples(void* buffer, size_t nframes)
{
    m_frames.resize(nframes * m_channels);
    const size_t frames =
        m_shifted.empty()
            ? readSamplesAsFloat(m_src.get(), &m_scratch, m_frames.data(), nframes)
            : readShifted(nframes);
    mix(static_cast<float*>(buffer), frames);
    // Counts frames delivered; the upstream's own position can be ahead by what the filters still
    // hold.
    m_position += frames;
    return frames;
}

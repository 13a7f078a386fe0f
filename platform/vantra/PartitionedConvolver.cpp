/*
 * Cuts an impulse response into spectra once, then filters a stream against them one block at a
 * time. A caller appends samples with push until the block is full and then calls filterBlock,
 * which writes one block of output and makes room for the next. Convolvers can share one response,
 * while each keeps its own input history, delay line and work buffers.
 */
#include "platform/vantra/PartitionedConvolver.h"

#include <algorithm>
#include <new>

namespace vantra {

PartitionedResponse::PartitionedResponse(const double* taps, size_t count, size_t block)
    : m_block(block)
{
    const size_t size = 2 * block;
    m_forward = kiss_fftr_alloc(int(size), 0, nullptr, nullptr);
    m_inverse = kiss_fftr_alloc(int(size), 1, nullptr, nullptr);
    // A destructor does not run for an object whose constructor throws, so whichever plan did get
    // allocated is freed here.
    if (!m_forward || !m_inverse) {
        kiss_fftr_free(m_forward);
        kiss_fftr_free(m_inverse);
        throw std::bad_alloc();
    }
    // The inverse transform is unscaled: fold 1 / size into the response.
    const double scale = 1.0 / double(size);
    std::vector<kiss_fft_scalar> padded(size);
    // Five taps with a block of 2 give partitions starting at 0, 2 and 4, the last holding a
    // single tap. The upper half of padded stays zero, which leaves the room overlap-save needs.
    for (size_t start = 0; start < count; start += block) {
        std::fill(padded.begin(), padded.end(), 0.0f);
        for (size_t i = 0; i < block && start + i < count; ++i)
            padded[i] = kiss_fft_scalar(taps[start + i] * scale);
        std::vector<kiss_fft_cpx> spectrum(block + 1);
        kiss_fftr(m_forward, padded.data(), spectrum.data());
        m_spectra.push_back(std::move(spectrum));
    }
}

PartitionedResponse::~PartitionedResponse()
{
    kiss_fftr_free(m_forward);
    kiss_fftr_free(m_inverse);
}

PartitionedConvolver::PartitionedConvolver(std::shared_ptr<const PartitionedResponse> response)
    : m_response(std::move(response)), m_input(2 * m_response->block()),
      m_delayLine(m_response->partitions(),
                  std::vector<kiss_fft_cpx>(m_response->block() + 1, kiss_fft_cpx{0, 0})),
      m_sum(m_response->block() + 1), m_time(2 * m_response->block())
{
}

void PartitionedConvolver::push(const float* in, size_t stride, size_t count)
{
    // New samples go behind the previous block, after those already pushed. A null in appends
    // zeros.
    float* dst = m_input.data() + m_response->block() + m_fill;
    for (size_t i = 0; i < count; ++i)
        dst[i] = in ? in[i * stride] : 0.0f;
    m_fill += count;
}

void PartitionedConvolver::filterBlock(float* out)
{
    const size_t block = m_response->block();
    const size_t partitions = m_delayLine.size();
    // The index steps backwards and the new spectrum replaces the oldest: with three partitions
    // the slots run 2, 1, 0, 2. Slot m_newest + p therefore holds the block from p blocks ago,
    // which is what partition p has to multiply.
    m_newest = (m_newest + partitions - 1) % partitions;
    kiss_fftr(m_response->forward(), m_input.data(), m_delayLine[m_newest].data());

    std::fill(m_sum.begin(), m_sum.end(), kiss_fft_cpx{0, 0});
    for (size_t p = 0; p < partitions; ++p) {
        const kiss_fft_cpx* x = m_delayLine[(m_newest + p) % partitions].data();
        const kiss_fft_cpx* h = m_response->spectrum(p).data();
        // A real transform of 2 * block samples has block + 1 distinct bins, hence the inclusive
        // bound.
        for (size_t k = 0; k <= block; ++k) {
            m_sum[k].r += x[k].r * h[k].r - x[k].i * h[k].i;
            m_sum[k].i += x[k].r * h[k].i + x[k].i * h[k].r;
        }
    }
    kiss_fftri(m_response->inverse(), m_sum.data(), m_time.data());
    // Overlap-save: the second half is the linear convolution of the newest block.
    std::copy(m_time.begin() + long(block), m_time.end(), out);
    // The current block becomes the history in front of the next one.
    std::copy(m_input.begin() + long(block), m_input.end(), m_input.begin());
    m_fill = 0;
}

} // namespace vantra

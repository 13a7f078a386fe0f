// One channel of FIR filtering by uniformly partitioned overlap-save convolution: the impulse
// response is cut into blocks of B taps whose spectra (FFT size 2B) multiply a delay line of the
// input blocks' spectra, so the cost per sample grows with log B and the number of blocks rather
// than with the tap count.
#pragma once

#include <kissfft/kiss_fftr.h>

#include <memory>
#include <vector>

namespace vantra {

// The spectra of the partitions, shared by every channel of a filter.
class PartitionedResponse {
public:
    PartitionedResponse(const double* taps, size_t count, size_t block);
    ~PartitionedResponse();
    PartitionedResponse(const PartitionedResponse&) = delete;
    PartitionedResponse& operator=(const PartitionedResponse&) = delete;

    size_t block() const { return m_block; }
    size_t partitions() const { return m_spectra.size(); }
    const std::vector<kiss_fft_cpx>& spectrum(size_t p) const { return m_spectra[p]; }
    kiss_fftr_cfg forward() const { return m_forward; }
    kiss_fftr_cfg inverse() const { return m_inverse; }

private:
    size_t m_block;
    kiss_fftr_cfg m_forward = nullptr;
    kiss_fftr_cfg m_inverse = nullptr;
    std::vector<std::vector<kiss_fft_cpx>> m_spectra;
};

class PartitionedConvolver {
public:
    explicit PartitionedConvolver(std::shared_ptr<const PartitionedResponse> response);

    // Room left in the current input block.
    size_t room() const { return m_response->block() - m_fill; }
    // Appends samples (at most room()); a full block is filtered into out, which receives
    // block() samples.
    void push(const float* in, size_t stride, size_t count);
    bool blockFull() const { return m_fill == m_response->block(); }
    void filterBlock(float* out);

private:
    std::shared_ptr<const PartitionedResponse> m_response;
    std::vector<float> m_input;                   // previous block, then the current one
    size_t m_fill = 0;                            // samples of the current block
    std::vector<std::vector<kiss_fft_cpx>> m_delayLine;
    size_t m_newest = 0;                          // slot of the newest spectrum
    std::vector<kiss_fft_cpx> m_sum;
    std::vector<float> m_time;
};

} // namespace vantra

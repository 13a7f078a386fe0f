// Soft peak limiter: every half-wave (a run of samples of one sign) whose peak exceeds the
// ceiling of 127/128 is reshaped by a polynomial that maps its peak exactly onto the ceiling and
// leaves its zero crossings in place. A half-wave is final only once the next sign change (or the
// end of the input) is seen, so output lags input by up to one half-wave per channel.
#pragma once

#include "core/FilterBase.h"

#include <cstdint>
#include <memory>
#include <vector>

class Limiter : public FilterBase {
public:
    static constexpr float kCeiling = 0.9921875f;

    explicit Limiter(const std::shared_ptr<ISource>& src);

    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    size_t readSamples(void* buffer, size_t nframes) override;

private:
    // Reshapes the half-waves of channel c that lie wholly before limit.
    void limitChannel(size_t c, size_t limit);

    uint32_t m_channels;
    float m_threshold = kCeiling;
    std::vector<std::vector<float>> m_pending;
    std::vector<size_t> m_processed;
    std::vector<uint8_t> m_scratch;
    std::vector<float> m_block;
    AudioStreamBasicDescription m_asbd;
};

// Steep linear-phase low-pass through the FIR library: a 120 dB design whose transition band is
// 1.25 % of the sample rate above the cut-off, with its delay compensated so that output frames
// line up with input frames.
#pragma once

#include "core/FilterBase.h"
#include "dsp/FirStaging.h"
#include "dsp/VantraModule.h"

#include <cstdint>
#include <memory>

class SoxLowpassFilter : public FilterBase {
public:
    SoxLowpassFilter(const std::shared_ptr<ISource>& src, int cutoff);

    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override;

private:
    int64_t m_position = 0;
    uint32_t m_channels;
    FirStaging m_staging;
    std::shared_ptr<vantra_fir_t> m_filter;
    AudioStreamBasicDescription m_asbd;
    VantraModule& m_module;
};

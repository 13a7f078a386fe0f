// Multiplies every sample by a constant: the --gain factor, or 1 / peak of two-pass
// normalisation. No clipping: values beyond full scale are left for later stages.
#pragma once

#include "core/FilterBase.h"

#include <cstdint>
#include <memory>
#include <vector>

// Float64 for streams whose precision float32 would lose (more than 24 integer bits, or
// float64), else float32.
bool needsDoublePrecision(const AudioStreamBasicDescription& asbd);

class Scaler : public FilterBase {
public:
    Scaler(const std::shared_ptr<ISource>& src, double scale);

    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    size_t readSamples(void* buffer, size_t nframes) override;

private:
    double m_scale;
    std::vector<uint8_t> m_scratch;
    AudioStreamBasicDescription m_asbd;
};

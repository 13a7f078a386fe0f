// Remixes n input channels into m output channels by a matrix of coefficients. An imaginary
// coefficient sends its input channel through a 90-degree phase shifter (a FIR Hilbert
// transformer of the FIR library) first; the plain channels wait in a delay line until the
// shifters' output for the same frames is there.
#pragma once

#include "core/FilterBase.h"
#include "dsp/FirStaging.h"
#include "dsp/MatrixFile.h"
#include "dsp/VantraModule.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class MatrixMixer : public FilterBase {
public:
    MatrixMixer(const std::shared_ptr<ISource>& src, const Matrix& matrix, bool noNormalize);

    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return nullptr; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override;

private:
    size_t readShifted(size_t nframes);
    void mix(float* out, size_t frames) const;

    uint64_t m_position = 0;
    Matrix m_matrix;
    std::vector<std::shared_ptr<vantra_fir_t>> m_shifters;
    std::vector<uint32_t> m_shifted;
    std::vector<uint32_t> m_plain;
    std::deque<float> m_delay;
    std::vector<uint8_t> m_scratch;
    std::vector<float> m_frames;
    uint32_t m_channels;
    FirStaging m_staging;
    AudioStreamBasicDescription m_asbd;
    VantraModule& m_module;
};

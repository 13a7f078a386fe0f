// Sample-rate conversion through the run-time resampling library, pulling its input through
// the library's input callback. Integer streams of more than 24 bits and float64 are converted in
// float64 with the library's 28-bit recipe, everything else in float32 with its 20-bit one.
#pragma once

#include "core/FilterBase.h"
#include "dsp/SoxrModule.h"

#include <cstdint>
#include <memory>
#include <vector>

class SoxrResampler : public FilterBase {
public:
    SoxrResampler(const std::shared_ptr<ISource>& src, uint32_t rate);

    uint64_t length() override { return m_length; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override;

    // The engine the library chose for this conversion.
    const char* engine() const { return m_module.engine(m_soxr.get()); }

    static size_t inputCallback(void* state, soxr_cbuf_t* data, size_t requested);

private:
    uint64_t m_position = 0;
    uint64_t m_length;
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t> m_input;
    std::shared_ptr<soxr> m_soxr;
    AudioStreamBasicDescription m_asbd;
    SoxrModule& m_module;
};

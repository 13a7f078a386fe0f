// Delivers its upstream as interleaved float32: the last stage of a chain decoded to the sound
// device or handed on as float.
#pragma once

#include "core/FilterBase.h"

#include <cstdint>
#include <memory>
#include <vector>

class FloatConverter : public FilterBase {
public:
    explicit FloatConverter(const std::shared_ptr<ISource>& src);

    const AudioStreamBasicDescription& getSampleFormat() override { return m_format; }
    size_t readSamples(void* buffer, size_t nframes) override;

private:
    AudioStreamBasicDescription m_format;
    std::vector<uint8_t> m_scratch;
};

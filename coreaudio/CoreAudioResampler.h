// Sample-rate conversion with the toolbox: a PCM-to-PCM converter driven by an encoder whose
// sink is this filter. Delivers 32-bit float at the new rate with the source's channel layout.
#pragma once

#include "core/FilterBase.h"
#include "core/ISink.h"
#include "coreaudio/CoreAudioEncoder.h"
#include <memory>

class CoreAudioResampler : public FilterBase, public ISink {
public:
    // complexity: 'line', 'norm' or 'bats' (0 = 'bats'); quality 0-127 (-1 = 0).
    CoreAudioResampler(const std::shared_ptr<ISource>& src, double rate, UInt32 complexity,
                       int quality);

    uint64_t length() override { return m_length; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override;
    void writeSamples(const void* data, size_t nbytes, size_t nframes) override;

private:
    void init(int quality, UInt32 complexity, double rate);

    int32_t m_quality = 0;
    UInt32 m_complexity = 0;
    void* m_dest = nullptr;
    int64_t m_position = 0;
    uint64_t m_length = kUnknownLength;
    double m_rate = 0;
    AudioConverterXX m_converter;
    std::shared_ptr<CoreAudioEncoder> m_encoder;
    AudioStreamBasicDescription m_asbd{};
};

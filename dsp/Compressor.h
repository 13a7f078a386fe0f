// Feed-forward peak compressor with a soft knee. The level is the sliding peak over a look-ahead
// window as long as the attack time, so the gain starts falling before a peak arrives; the gain
// is smoothed twice (an instant-attack/release stage, then an attack stage). Optionally logs
// its gain, one value per frame, to a mono float WAV file.
#pragma once

#include "core/FilterBase.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

class WaveSink;

class Compressor : public FilterBase {
public:
    // threshold and knee in dB, attack and release in milliseconds; gainLog may be empty.
    Compressor(const std::shared_ptr<ISource>& src, double threshold, double ratio,
               double kneeWidth, double attack, double release,
               const std::shared_ptr<FILE>& gainLog);
    ~Compressor() override;

    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    size_t readSamples(void* buffer, size_t nframes) override;

private:
    struct Peak {
        uint64_t frame;
        float peak;
    };
    float framePeak(size_t sampleIndex) const;
    void pushPeak(uint64_t frame, float peak);
    double targetGain(double levelDb) const;
    void compact();

    double m_threshold;
    double m_slope;
    double m_attack, m_release;
    double m_kneeStart, m_kneeEnd;
    double m_kneeFactor;
    double m_state1, m_state2;
    bool m_ended = false;
    uint64_t m_position = 0;
    std::vector<uint8_t> m_scratch;
    std::vector<float> m_buffer;
    uint32_t m_channels;
    size_t m_consumed = 0, m_filled = 0;
    std::deque<Peak> m_window;
    AudioStreamBasicDescription m_asbd;
    std::shared_ptr<FILE> m_gainLogFile;
    std::shared_ptr<WaveSink> m_gainLog;
    std::vector<float> m_gains;
};

// Peak scan of the whole input before anything is encoded. With a spool file (for an input that
// cannot be read twice) the scan stores the samples there and the normalizer replays them scaled
// so that the peak sits at 255/256 of full scale; without one it only measures the peak.
#pragma once

#include "core/FilterBase.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class Progress;

class Normalizer : public FilterBase {
public:
    Normalizer(const std::shared_ptr<ISource>& src, const std::shared_ptr<FILE>& spool);

    uint64_t length() override { return m_scanned; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    uint64_t getPosition() override { return m_position; }
    size_t readSamples(void* buffer, size_t nframes) override;

    // Reads the upstream to its end (or until interrupted), keeping the largest |sample|.
    void scan(Progress* progress);
    double peak() const { return m_peak; }

private:
    int fd() const;

    double m_peak = 0;
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t> m_block;
    std::shared_ptr<FILE> m_spool;
    uint64_t m_scanned = 0;
    uint64_t m_position = 0;
    AudioStreamBasicDescription m_asbd;
};

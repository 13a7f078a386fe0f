// Raw AAC output: every packet framed by a 7-byte ADTS header (no CRC).
#pragma once

#include "core/ISink.h"
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class ADTSSink : public ISink {
public:
    // asc: the stream's AudioSpecificConfig. With channel configuration 0 its
    // program_config_element is repeated in front of every raw data block.
    ADTSSink(const std::shared_ptr<FILE>& fp, const std::vector<uint8_t>& asc);
    void writeSamples(const void* data, size_t nbytes, size_t nframes) override;

private:
    void writeBytes(const void* data, size_t nbytes);

    std::shared_ptr<FILE> m_fp;
    uint32_t m_sampling_frequency_index;
    uint32_t m_channel_configuration;
    std::vector<uint8_t> m_pce_prefix;
};

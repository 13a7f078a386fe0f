// The MPEG-4 Audio decoder configuration of AAC streams (AudioSpecificConfig): reading what the
// decoders and file parsers need of it, and writing the plain two-byte form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolbox {

struct AacConfig {
    unsigned objectType = 0;     // of the core: 2 for AAC-LC
    unsigned coreRate = 0;       // 0: a reserved rate index
    unsigned channelConfig = 0;  // 0: a program config element describes the channels
    unsigned channels = 0;       // of the core; 0 when unknown
    bool sbrSignalled = false;   // the configuration itself says whether SBR is present
    bool sbr = false;            // ... and that it is
    bool ps = false;             // ... and that parametric stereo is
    unsigned outputRate = 0;     // the SBR rate the configuration names; 0 when none
    size_t coreEnd = 0;          // bit position after the core's specific config; 0 when not read
    bool complete = false;       // every field was there
};

// False for an empty configuration; one cut short is read with its missing bits as zero.
bool readAacConfig(const std::vector<uint8_t>& audioSpecificConfig, AacConfig* config);

// The rate of a sampling-frequency index (0 for the reserved ones), and the index of a rate
// (-1 when it has none).
unsigned aacSampleRate(unsigned index);
int aacSampleRateIndex(double rate);

// The channel configuration that holds n channels: 1 to 6 as they are, 7 as configuration 11
// (6.1), 8 as configuration 7 (7.1); 0 for counts no fixed configuration holds.
unsigned aacChannelConfigFor(unsigned channels);

// Object type, rate index and channel configuration, as an ADTS header gives them; empty when the
// rate has no index.
std::vector<uint8_t> makeAacConfig(unsigned objectType, double rate, unsigned channelConfig);

} // namespace toolbox

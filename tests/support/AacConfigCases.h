// AudioSpecificConfigs, each with what a reader must make of it. The program's reader and the
// toolbox's both run on this table, so the two cannot drift apart.
#pragma once

#include <cstdint>
#include <vector>

namespace aaccases {

struct ConfigCase {
    const char* name;
    std::vector<uint8_t> bytes;
    unsigned coreRate;
    unsigned coreChannels;
    bool sbr;
    bool ps;
    unsigned outputRate;  // the rate the stream decodes to
};

inline const std::vector<ConfigCase>& configCases()
{
    static const std::vector<ConfigCase> cases = {
        {"lc_44k_stereo", {0x12, 0x10}, 44100, 2, false, false, 44100},
        {"lc_48k_5_1", {0x11, 0xB0}, 48000, 6, false, false, 48000},
        {"lc_48k_7_1", {0x11, 0xB8}, 48000, 8, false, false, 48000},
        // Backward-compatible SBR after the core's part, as an explicit HE-AAC encoder writes it.
        {"sync_sbr_24k", {0x13, 0x10, 0x56, 0xE5, 0x98}, 24000, 2, true, false, 48000},
        {"sync_sbr_ps", {0x13, 0x88, 0x56, 0xE5, 0xA5, 0x48, 0x80}, 22050, 1, true, true, 44100},
        // A sync extension that says there is no SBR.
        {"sync_no_sbr", {0x13, 0x90, 0x56, 0xE5, 0x00}, 22050, 2, false, false, 22050},
        // Hierarchical signalling: object type 5 or 29, the extension's rate, then the core.
        {"hierarchical_sbr", {0x2B, 0x11, 0x88, 0x00}, 24000, 2, true, false, 48000},
        {"hierarchical_ps", {0xEB, 0x8A, 0x08, 0x00}, 22050, 1, true, true, 44100},
        // A core coder delay (14 bits) before the sync extension.
        {"core_delay_then_sbr", {0x13, 0x12, 0x91, 0xA1, 0x5B, 0x96, 0x60}, 24000, 2, true, false, 48000},
        // Channel configuration 0: a program config element with a single and a pair in front.
        {"program_config_3ch", {0x12, 0x00, 0x05, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00}, 44100, 3, false, false, 44100},
    };
    return cases;
}

} // namespace aaccases

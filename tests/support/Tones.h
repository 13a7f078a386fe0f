// Generated test audio: sox-made input files and sine samples computed in place.
#pragma once

#include "tests/support/Scratch.h"

#include <cstdint>
#include <string>

namespace testsupport {

// sox writes name in dir: its format options, then the synthesis effects
// ("-r 44100 -c 2 -b 16", "synth 1 sine 440"). A test failure when sox fails.
void makeTone(const ScratchDir& dir, const std::string& name, const std::string& format,
              const std::string& effects);

// Sample pos of channel c of the tests' multichannel sine: 440 Hz plus 110 Hz per channel.
float sineSample(double rate, unsigned c, uint64_t pos, double amplitude = 0.5);

} // namespace testsupport

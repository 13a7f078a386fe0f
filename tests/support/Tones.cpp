/*
 * Synthesizes test audio, through sox or directly from a sample's position.
 */
#include "tests/support/Tones.h"

#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cmath>

namespace testsupport {

void makeTone(const ScratchDir& dir, const std::string& name, const std::string& format, const std::string& effects)
{
    Result r = runShell(dir, "sox -n " + format + " " + name + " " + effects);
    // ASSERT_EQ leaves only this function; the calling test runs on.
    ASSERT_EQ(r.code, 0) << r.err;
}

float sineSample(double rate, unsigned c, uint64_t pos, double amplitude)
{
    // Channel 2, for example, sounds at 660 Hz.
    return float(amplitude * std::sin(2 * M_PI * (440.0 + 110 * c) * double(pos) / rate));
}

} // namespace testsupport

// Files for the fake TAK library and the fake script host built beside the tests.
#pragma once

#include "tests/input/fakes/FakeTakFormat.h"

#include <taglib/apetag.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fakelib {

inline std::string fakePath(const std::string& file) { return std::string(LORV_FAKE_LIBRARY_DIR) + "/" + file; }

// A stream description for the fake TAK library; samples default to 0 frames.
inline faketak::Header takHeader(int32_t bits, int32_t channels, int32_t bytesPerSample, int64_t samples)
{
    faketak::Header h{};
    std::memcpy(h.magic, "FTAK", 4);
    h.sampleRate = 44100;
    h.sampleBits = bits;
    h.validBits = bits;
    h.channels = channels;
    h.blockSize = channels * bytesPerSample;
    h.samples = samples;
    h.damagedFrame = -1;
    return h;
}

// Writes the header, the sample bytes and (when given) a rendered APE tag.
inline void writeTak(const std::string& path, const faketak::Header& header, const std::vector<uint8_t>& samples,
                     const TagLib::ByteVector& tag = {})
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size()));
    out.write(tag.data(), std::streamsize(tag.size()));
}

} // namespace fakelib

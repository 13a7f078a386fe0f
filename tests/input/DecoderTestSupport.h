// Fixtures of the decoder-library tests: files made by the format's own tools, and the samples
// an independent decoder (ffmpeg) makes of them.
#pragma once

#include "core/ISource.h"
#include "tests/support/Scratch.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace dectest {

// Deterministic noise: rate, channel count and sample format ("s16", "s24", "s32", "flt", "u8").
inline std::string makeNoise(const testsupport::ScratchDir& dir, const std::string& name, int rate, int channels,
                             const std::string& format, double seconds = 1.0)
{
    const std::string codec = format == "s16"   ? "pcm_s16le"
                              : format == "s24" ? "pcm_s24le"
                              : format == "s32" ? "pcm_s32le"
                              : format == "u8"  ? "pcm_u8"
                                                : "pcm_f32le";
    const std::string layout = channels == 1   ? "mono"
                               : channels == 2 ? "stereo"
                               : channels == 6 ? "5.1"
                                               : std::to_string(channels) + "c";
    const std::string path = dir.file(name);
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=d=" +
                            std::to_string(seconds) + ":c=white:a=0.5:seed=7:r=" + std::to_string(rate) +
                            "' -af 'aformat=channel_layouts=" + layout + "' -ac " + std::to_string(channels) +
                            " -c:a " + codec + " " + testsupport::quote(path);
    EXPECT_EQ(testsupport::run(cmd), 0) << cmd;
    return path;
}

// The file's samples as ffmpeg decodes them: left-justified 32-bit integers, or float32.
template <typename T = int32_t>
std::vector<T> toolSamples(const std::string& path)
{
    const char* format = std::is_same_v<T, float> ? "f32le" : "s32le";
    const std::string bytes =
        testsupport::capture("ffmpeg -nostdin -loglevel error -i " + testsupport::quote(path) + " -f " + format + " -");
    std::vector<T> samples(bytes.size() / sizeof(T));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(T));
    return samples;
}

// Everything the source delivers from where it stands, read in odd-sized portions.
template <typename T = int32_t>
std::vector<T> readAll(ISource& source, size_t portion = 1000)
{
    const unsigned perFrame = source.getSampleFormat().mBytesPerFrame / sizeof(T);
    std::vector<T> all, buffer(portion * perFrame);
    while (size_t n = source.readSamples(buffer.data(), portion))
        all.insert(all.end(), buffer.begin(), buffer.begin() + n * perFrame);
    return all;
}

// A small PNG (1x1) with fixed bytes, for exact cover checks.
inline std::vector<uint8_t> tinyPng(uint8_t shade)
{
    std::vector<uint8_t> png = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,    0x0D,
                                'I',  'H',  'D',  'R',  0,    0,    0,    1,    0,    0,    0,    1,
                                8,    0,    0,    0,    0,    0x3A, 0x7E, 0x9B, 0x55, 0,    0,    0,
                                0x0A, 'I',  'D',  'A',  'T',  0x78, 0x9C, 0x63, 0x60, 0,    0,    0,
                                2,    0,    1,    0xE5, 0x27, 0xDE, 0xFC, 0,    0,    0,    0,    'I',
                                'E',  'N',  'D',  0xAE, 0x42, 0x60, 0x82};
    png.push_back(shade); // trailing bytes make each picture distinct; decoders ignore them
    return png;
}

} // namespace dectest

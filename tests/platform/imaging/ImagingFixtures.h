// Images made with ffmpeg at test time, and ffmpeg's own decoding of them to compare against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imaging_test {

// A fresh folder for this test program's files.
std::string scratchFolder();
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Runs a shell command; true when it exits with 0.
bool run(const std::string& command);
// Makes <scratch>/<name> from one frame of a lavfi source with extra output options; returns
// its bytes (empty on failure).
std::vector<uint8_t> makeImage(const std::string& name, const std::string& source, const std::string& options);
// ffmpeg's decoding of an image file to raw pixels in pixelFormat (rgb24, rgba, gray).
std::vector<uint8_t> ffmpegPixels(const std::string& path, const std::string& pixelFormat);
// Width and height as ffprobe reports them, plus the codec name.
struct Probe {
    int width = 0, height = 0;
    std::string codec;
};
Probe ffprobe(const std::string& path);

double mean(const std::vector<uint8_t>& samples, uint32_t channels, uint32_t channel);

} // namespace imaging_test

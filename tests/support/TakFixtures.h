// The two real TAK files the TAK tests decode, found outside the project (they are not ours to
// ship), and ffmpeg's decode of them as the reference.
#pragma once

#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace takfixtures {

namespace fs = std::filesystem;

constexpr const char* kTagged = "has-tags.tak";  // 3652 frames, 16-bit stereo, an APE tag
constexpr const char* kLong = "silence-44-s.tak"; // 162496 frames in 30 TAK frames, 16-bit stereo

// The shared folder: where LORV_SHARED_DIR points, else ../shared beside the checkout (a clone
// sits next to it).
inline std::string sharedFixtureDir()
{
    const char* shared = std::getenv("LORV_SHARED_DIR");
    return (shared && *shared ? std::string(shared) : std::string(LORV_SOURCE_DIR) + "/../shared") + "/fixtures/tak";
}

inline std::string fixtureDir()
{
    const std::string dir = sharedFixtureDir();
    std::error_code ec;
    if (fs::exists(dir + "/" + kTagged, ec) && fs::exists(dir + "/" + kLong, ec))
        return dir;
    return {};
}

// Copies a fixture into folder, writable, and returns the copy's path; empty without fixtures.
inline std::string copyFixture(const char* name, const std::string& folder)
{
    const std::string dir = fixtureDir();
    if (dir.empty())
        return {};
    const std::string copy = folder + "/" + name;
    fs::copy_file(dir + "/" + name, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    return copy;
}

#define TAK_FIXTURES_OR_SKIP()                                                                                 \
    do {                                                                                                       \
        if (takfixtures::fixtureDir().empty())                                                                 \
            GTEST_SKIP() << "TAK fixtures not found in " << takfixtures::sharedFixtureDir()                   \
                         << " (LORV_SHARED_DIR names the shared folder)";                                   \
        REQUIRE_TOOLS("ffmpeg");                                                                               \
    } while (0)

// ffmpeg's decode of a file as interleaved 16-bit samples; empty when ffmpeg fails.
inline std::vector<int16_t> ffmpegDecode16(const std::string& path)
{
    const std::string raw = path + ".ffmpeg.raw";
    const std::string command = "ffmpeg -nostdin -v error -y -i " + testsupport::quote(path) +
                                " -f s16le -c:a pcm_s16le " + testsupport::quote(raw);
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
    fs::remove(raw);
    return samples;
}

} // namespace takfixtures

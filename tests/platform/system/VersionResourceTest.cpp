/*
 * Checks how a four-part file version is read from a library's version data. The first test feeds
 * byte strings straight to the parser, and the others load a library, copy out the blob it exports
 * and parse that. Libraries are found through the process-wide search path, which these tests set
 * and empty themselves, without a fixture.
 */
#include "platform/system/LibrarySearchPath.h"
#include "platform/system/VersionResource.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Builds the string byte by byte, because a plain literal would end at its first zero byte.
std::string blob(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += char(b);
    return s;
}

TEST(VersionResourceTest, FileVersionFromFixedFileInformation)
{
    const std::string signature = blob({0xBD, 0x04, 0xEF, 0xFE});
    // After four bytes that are skipped come little-endian 16-bit words, the higher part of each
    // pair second: 7, 12, 0x0122 and 3 read as 12.7.3.290. With the signature that makes 16 bytes,
    // the least that yields a version.
    const std::string version = blob({0x00, 0x00, 0x01, 0x00, 0x07, 0x00, 0x0C, 0x00, 0x22, 0x01, 0x03, 0x00});
    struct Case {
        std::string data;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"no signature at all, just text", ""},
        {signature + version, "12.7.3.290"},
        {"VS_VERSION_INFO" + signature + version + std::string(40, '\0'), "12.7.3.290"},
        // Only 15 bytes from the signature's start to the end.
        {"xx" + signature + version.substr(0, 11), ""},
        // The first signature counts, even when a later one would be complete.
        {signature + blob({0, 0, 1, 0, 2, 0, 0, 0, 3, 0, 4, 0}) + signature + version, "0.2.4.3"},
        {signature + blob({0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), "65535.65535.0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::fileVersionFromResource(c.data), c.expected) << ::testing::PrintToString(c.data);
}

TEST(VersionResourceTest, ReadsTheBlobALibraryExports)
{
    platform::setLibrarySearchPath({std::string(FAKE_MODULE_DIR) + "/second"});
    // Starts with old content, so the size check below also shows that the blob replaces the text
    // and is not appended to it.
    std::string data = "stale";
    platform::ModuleHandle withBlob = platform::loadModule("avisynth.dll");
    ASSERT_TRUE(withBlob);
    ASSERT_TRUE(platform::readVersionResource(withBlob, data));
    EXPECT_EQ(data.size(), 30u);
    EXPECT_EQ(platform::fileVersionFromResource(data), "1.2.3.4");

    platform::ModuleHandle without = platform::loadModule("tak_deco_lib.dll");
    ASSERT_TRUE(without);
    // data still holds the first library's blob here; a failed read must empty it, or the caller
    // could take one library's version for another's.
    EXPECT_FALSE(platform::readVersionResource(without, data));
    EXPECT_TRUE(data.empty());
    platform::setLibrarySearchPath({});
}

TEST(VersionResourceTest, ToolboxLibraryReportsItsVersion)
{
    const std::string folder = std::string(LORV_BUILD_DIR) + "/QTfiles";
    platform::setLibrarySearchPath({folder});
    platform::ModuleHandle toolbox = platform::loadModule("CoreAudioToolbox.dll");
    // Emptied straight after the load, before the skip or a failed check can leave the test with
    // the path still set.
    platform::setLibrarySearchPath({});
    if (!toolbox)
        GTEST_SKIP() << "the toolbox library is not built";
    // The program keeps the toolbox loaded for its whole run (its state lives inside it); so
    // does this test, or the leak checker would see that state vanish with the library.
    static const auto* keepLoaded = new platform::ModuleHandle(toolbox);
    (void)keepLoaded;
    EXPECT_EQ(platform::moduleFilePath(toolbox), folder + "/libCoreAudioToolbox.so");
    std::string data;
    ASSERT_TRUE(platform::readVersionResource(toolbox, data));
    std::string version = platform::fileVersionFromResource(data);
    // Three dots mean four numbers, which holds whatever the toolbox's version is; an empty result
    // has none and fails.
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
}

} // namespace

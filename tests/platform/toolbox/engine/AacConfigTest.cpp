// The toolbox's AudioSpecificConfig reader on the configurations the program's reader is tested
// on, and the configurations it writes for streams that come without one.
#include "platform/toolbox/engine/AacConfig.h"
#include "tests/support/AacConfigCases.h"

#include <gtest/gtest.h>

namespace {

using toolbox::AacConfig;

TEST(AacConfigReader, ReadsEveryCaseOfTheSharedTable)
{
    for (const auto& c : aaccases::configCases()) {
        SCOPED_TRACE(c.name);
        AacConfig config;
        ASSERT_TRUE(toolbox::readAacConfig(c.bytes, &config));
        EXPECT_TRUE(config.complete);
        EXPECT_EQ(config.objectType, 2u);
        EXPECT_EQ(config.coreRate, c.coreRate);
        EXPECT_EQ(config.channels, c.coreChannels);
        EXPECT_EQ(config.sbr, c.sbr);
        EXPECT_EQ(config.ps, c.ps);
        EXPECT_EQ(config.sbr ? config.outputRate : config.coreRate, c.outputRate);
        EXPECT_NE(config.coreEnd, 0u);
    }
}

TEST(AacConfigReader, OnlyTheConfigurationItselfDecidesWhatItSignals)
{
    AacConfig config;
    // Nothing after the core: SBR may still be found in the stream.
    ASSERT_TRUE(toolbox::readAacConfig({0x13, 0x90}, &config));
    EXPECT_FALSE(config.sbrSignalled);
    EXPECT_EQ(config.coreEnd, 16u);
    ASSERT_TRUE(toolbox::readAacConfig({0x13, 0x90, 0x56, 0xE5, 0x00}, &config));
    EXPECT_TRUE(config.sbrSignalled);
    EXPECT_FALSE(config.sbr);
    // Cut short: read with zeros, and said so.
    ASSERT_TRUE(toolbox::readAacConfig({0x12}, &config));
    EXPECT_FALSE(config.complete);
    EXPECT_FALSE(toolbox::readAacConfig({}, &config));
}

TEST(AacConfigWriter, ChannelCountsMapToTheConfigurationsThatHoldThem)
{
    const unsigned expected[10] = {0, 1, 2, 3, 4, 5, 6, 11, 7, 0};
    for (unsigned n = 0; n < 10; ++n)
        EXPECT_EQ(toolbox::aacChannelConfigFor(n), expected[n]) << n << " channels";
    // Written and read back: 8 channels at 48 kHz.
    const std::vector<uint8_t> asc = toolbox::makeAacConfig(2, 48000, toolbox::aacChannelConfigFor(8));
    EXPECT_EQ(asc, (std::vector<uint8_t>{0x11, 0xB8}));
    AacConfig config;
    ASSERT_TRUE(toolbox::readAacConfig(asc, &config));
    EXPECT_EQ(config.channels, 8u);
    // A rate without an index has no two-byte form.
    EXPECT_TRUE(toolbox::makeAacConfig(2, 44000, 2).empty());
}

} // namespace

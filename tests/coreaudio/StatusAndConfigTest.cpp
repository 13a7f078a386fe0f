/*
 * Checks how Core Audio status codes become text and exceptions, and how AAC configuration bytes
 * are parsed, cut out of a cookie, rewritten and turned into ADTS headers. Inputs are inline
 * bytes, a shared table or bits packed with BitWriter. extractAudioSpecificConfig finds the
 * configuration inside a cookie, and parseAudioSpecificConfig turns such a configuration into a
 * stream description and a list of channel labels. The ADTSSink tests write one packet to a
 * temporary file and read it back through the same handle.
 */
#include "coreaudio/ADTSSink.h"
#include "coreaudio/AudioConverterX.h"
#include "coreaudio/AudioSpecificConfig.h"
#include "coreaudio/CoreAudioException.h"
#include "core/BitWriter.h"
#include "tests/support/AacConfigCases.h"
#include "tests/support/BuildToolbox.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(OSStatusText, FormsOfTheStatus)
{
    // Three forms are covered. A status with a known text gives that text without the call. One
    // made of four printable characters is shown as those characters. Others appear as a signed
    // decimal: 0x61616100 ends in a zero byte, so it becomes 1633771776.
    struct Case { uint32_t status; const char* expected; } cases[] = {
        {fourcc("fmt?"), "Data format is not supported for this file type"},
        {fourcc("typ?"), "Unsupported file type"},
        {fourcc("!!!!"), "Call(): !!!!"},
        {uint32_t(-50), "Call(): -50"},
        {0x61616100, "Call(): 1633771776"},
        {fourcc("prop"), "Call(): prop"},
    };
    for (auto& c : cases)
        EXPECT_EQ(util::formatOSStatus(OSStatus(c.status), "Call()"), c.expected) << c.expected;
}

TEST(OSStatusText, CheckcaThrowsWithTheCallTextAndCode)
{
    auto failing = [](int) -> OSStatus { return -50; };
    try {
        // The macro puts the source text of its argument into the message, so the expected string
        // below must change with this expression.
        CHECKCA(failing(1));
        // Reached only if nothing was thrown; without it a silent CHECKCA would pass the test.
        FAIL();
    } catch (const CoreAudioException& e) {
        EXPECT_STREQ(e.what(), "failing(1): -50");
        EXPECT_EQ(e.code, -50);
    }
}

TEST(AudioSpecificConfig, ParsesFormatsAndLayouts)
{
    using L = ChannelLabels;
    struct Case {
        std::vector<uint8_t> asc;
        AudioFormatID format;
        double rate;
        UInt32 framesPerPacket;
        L labels;
    } cases[] = {
        {{0x12, 0x10}, kAudioFormatMPEG4AAC, 44100, 1024, {1, 2}},
        {{0x13, 0x10, 0x56, 0xE5, 0x98}, kAudioFormatMPEG4AAC_HE, 48000, 2048, {1, 2}},
        {{0xEB, 0x09, 0x88, 0x00}, kAudioFormatMPEG4AAC_HE_V2, 48000, 2048, {1, 2}}, // object type 29
        {{0x11, 0xB0}, kAudioFormatMPEG4AAC, 48000, 1024, {3, 1, 2, 5, 6, 4}},       // 5.1
        {{0x12, 0x40}, kAudioFormatMPEG4AAC, 44100, 1024, {}},                       // config 8
    };
    for (auto& c : cases) {
        AudioStreamBasicDescription asbd;
        ChannelLabels labels;
        util::parseAudioSpecificConfig(c.asc, &asbd, &labels);
        EXPECT_EQ(asbd.mFormatID, c.format);
        EXPECT_EQ(asbd.mSampleRate, c.rate);
        EXPECT_EQ(asbd.mFramesPerPacket, c.framesPerPacket);
        EXPECT_EQ(labels, c.labels);
        // Configuration 8 yields no labels and therefore zero channels, but it is not an error:
        // the format and rate are still filled in.
        EXPECT_EQ(asbd.mChannelsPerFrame, c.labels.size());
    }
}

// The table the toolbox's own reader is tested on: both readers see the same stream in each.
TEST(AudioSpecificConfig, AgreesWithTheToolboxReaderOnTheSharedTable)
{
    for (const auto& c : aaccases::configCases()) {
        SCOPED_TRACE(c.name);
        AudioStreamBasicDescription asbd;
        ChannelLabels labels;
        util::parseAudioSpecificConfig(c.bytes, &asbd, &labels);
        // PS is asked first because such a stream uses SBR as well and would otherwise be taken
        // for plain HE.
        const AudioFormatID format = c.ps ? kAudioFormatMPEG4AAC_HE_V2 : c.sbr ? kAudioFormatMPEG4AAC_HE : kAudioFormatMPEG4AAC;
        EXPECT_EQ(asbd.mFormatID, format);
        EXPECT_EQ(asbd.mSampleRate, c.outputRate);
        EXPECT_EQ(asbd.mFramesPerPacket, c.sbr ? 2048u : 1024u);
        // PS rebuilds stereo from a mono core, so the core's channel count does not apply there.
        EXPECT_EQ(asbd.mChannelsPerFrame, c.ps ? 2u : c.coreChannels);
    }
}

TEST(AudioSpecificConfig, ProgramConfigElementLayouts)
{
    // LC 44.1 kHz, channel configuration 0, then a program_config_element.
    auto pce = [](std::initializer_list<std::pair<uint32_t, uint32_t>> fields) {
        // The four fixed fields take 5 + 4 + 4 + 3 = 16 bits. The pairs that follow are value and
        // width. The element is then padded to a byte boundary and ends with a zero byte, the
        // length of its empty comment. For the first layout below that is 16 + 58 bits, padded to
        // 80, plus 8: 11 bytes.
        BitWriter bw;
        bw.put(2, 5); bw.put(4, 4); bw.put(0, 4); bw.put(0, 3);
        for (auto [v, n] : fields) bw.put(v, n);
        // Padding only inside a started byte matters: at bit position 0 the subtraction would give
        // 8 and insert a stray byte.
        if (bw.m_bitPos) bw.put(0, 8 - bw.m_bitPos);
        bw.put(0, 8);
        return std::vector<uint8_t>(bw.m_buffer.begin(), bw.m_buffer.begin() + bw.m_bytePos);
    };
    // front: SCE + CPE, back: two CPEs, one LFE.
    auto a = pce({{0, 4}, {1, 2}, {4, 4}, {2, 4}, {0, 4}, {2, 4}, {1, 2}, {0, 3}, {0, 4}, {0, 3},
                  {0, 1}, {0, 4}, {1, 1}, {0, 4}, {1, 1}, {1, 4}, {1, 1}, {2, 4}, {0, 4}});
    // front: one CPE; side: one SCE.
    auto b = pce({{0, 4}, {1, 2}, {4, 4}, {1, 4}, {1, 4}, {0, 4}, {0, 2}, {0, 3}, {0, 4}, {0, 3},
                  {1, 1}, {0, 4}, {0, 1}, {1, 4}});
    AudioStreamBasicDescription asbd;
    ChannelLabels labels;
    util::parseAudioSpecificConfig(a, &asbd, &labels);
    // Labels follow the order of the elements: 3 for the single front channel, 1 and 2 for the
    // front pair, then the back pairs and the LFE. With two back pairs the first becomes 5 and 6,
    // the second 33 and 34.
    EXPECT_EQ(labels, (ChannelLabels{3, 1, 2, 5, 6, 33, 34, 4}));
    // Cleared so that nothing from the first layout can show up in the second result.
    labels.clear();
    util::parseAudioSpecificConfig(b, &asbd, &labels);
    // A lone side channel is labelled 9, the centre surround.
    EXPECT_EQ(labels, (ChannelLabels{1, 2, 9}));
}

TEST(AudioSpecificConfig, RefusesWhatItCannotRead)
{
    AudioStreamBasicDescription asbd;
    ChannelLabels labels;
    EXPECT_THROW(util::parseAudioSpecificConfig({0x0A, 0x10}, &asbd, &labels), std::runtime_error); // type 1
    EXPECT_THROW(util::parseAudioSpecificConfig({0x12}, &asbd, &labels), std::runtime_error);       // truncated

    // An ES descriptor (tag 3) that holds only an SL descriptor (tag 6), so the search for tag 5
    // finds nothing.
    const uint8_t noConfig[] = {0x03, 0x05, 0x00, 0x01, 0x00, 0x06, 0x00};
    EXPECT_THROW(util::extractAudioSpecificConfig(noConfig, noConfig + sizeof noConfig), std::runtime_error);
    // A configuration of length 0 is present but empty, so extraction returns an empty vector and
    // does not throw.
    const uint8_t emptyConfig[] = {0x05, 0x00};
    EXPECT_TRUE(util::extractAudioSpecificConfig(emptyConfig, emptyConfig + 2).empty());
    // The length claims nine bytes where one follows; it must be checked against the end pointer
    // before copying.
    const uint8_t overrun[] = {0x05, 0x09, 0x12};
    EXPECT_THROW(util::extractAudioSpecificConfig(overrun, overrun + 3), std::runtime_error);
}

TEST(ADTSSink, FramesEachPacket)
{
    std::string path = tempPath("frame.aac");
    std::shared_ptr<FILE> fp(std::fopen(path.c_str(), "w+b"), std::fclose);
    ADTSSink sink(fp, {0x12, 0x10});
    std::vector<uint8_t> packet(300, 0xAB);
    sink.writeSamples(packet.data(), packet.size(), 1024);
    // C streams need a flush or a reposition between writing and reading on one handle.
    std::fflush(fp.get());
    std::rewind(fp.get());
    uint8_t header[7];
    ASSERT_EQ(std::fread(header, 1, 7, fp.get()), 7u);
    // The length field counts the header too: bytes 3 to 5 give 0 + (0x26 << 3) + (0x7F >> 5) =
    // 304 + 3 = 307, the 300 packet bytes plus 7.
    const uint8_t expected[7] = {0xFF, 0xF1, 0x50, 0x80, 0x26, 0x7F, 0xFC};
    EXPECT_EQ(0, std::memcmp(header, expected, 7));
    std::remove(path.c_str());
}

TEST(ADTSSink, ProgramConfigElementPrefixIsCounted)
{
    std::string path = tempPath("pce.aac");
    std::shared_ptr<FILE> fp(std::fopen(path.c_str(), "w+b"), std::fclose);
    // Channel configuration 0 with a PCE of one front CPE.
    BitWriter bw;
    bw.put(2, 5); bw.put(4, 4); bw.put(0, 4); bw.put(0, 3);
    bw.put(0, 4); bw.put(1, 2); bw.put(4, 4); bw.put(1, 4); bw.put(0, 4); bw.put(0, 4);
    bw.put(0, 2); bw.put(0, 3); bw.put(0, 4); bw.put(0, 3); bw.put(1, 1); bw.put(0, 4);
    bw.put(0, bw.m_bitPos ? 8 - bw.m_bitPos : 0); bw.put(0, 8);
    ADTSSink sink(fp, std::vector<uint8_t>(bw.m_buffer.begin(), bw.m_buffer.begin() + bw.m_bytePos));
    std::vector<uint8_t> packet(10, 0);
    sink.writeSamples(packet.data(), packet.size(), 1024);
    std::fflush(fp.get());
    std::rewind(fp.get());
    std::vector<uint8_t> bytes(64);
    size_t n = std::fread(bytes.data(), 1, bytes.size(), fp.get());
    // The length is a 13-bit field spread over three bytes as 2 + 8 + 3 bits.
    unsigned frameLength = ((bytes[3] & 3) << 11) | (bytes[4] << 3) | (bytes[5] >> 5);
    // The element sits between header and packet. A length that left it out would be 7 + 10 = 17,
    // less than what the file holds. The 64-byte buffer must stay larger than the whole frame for
    // this to work.
    EXPECT_EQ(frameLength, n);
    EXPECT_EQ(bytes[7] >> 5, 5); // ID_PCE
    EXPECT_EQ(bytes[2] & 1, 0);
    EXPECT_EQ(((bytes[2] & 1) << 2) | (bytes[3] >> 6), 0u); // channel configuration 0
    std::remove(path.c_str());
}

TEST(RearSurroundCookie, GrowsTheConfigurationToAProgramConfigElement)
{
    // ES descriptor chain with four-byte lengths around a 2-byte LC stereo configuration
    // followed by an SL descriptor.
    std::vector<uint8_t> cookie = {0x03, 0x80, 0x80, 0x80, 0x1F, 0x00, 0x00, 0x00,
                                   0x04, 0x80, 0x80, 0x80, 0x17, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0x05, 0x80, 0x80, 0x80, 0x02, 0x12, 0x10,
                                   0x06, 0x01, 0x02};
    std::vector<uint8_t> out = util::rewriteCookieForRearSurround71(cookie);
    std::vector<uint8_t> asc = util::extractAudioSpecificConfig(out.data(), out.data() + out.size());
    ASSERT_EQ(asc.size(), 11u);
    // The 2-byte configuration grows to 11 bytes, so the cookie gains 9. Both enclosing
    // descriptors must grow by the same amount, or a reader would stop short of the end.
    EXPECT_EQ(out.size(), cookie.size() + 9);
    // Lengths are stored in 7-bit groups. 31 + 9 = 40 and 23 + 9 = 32 stay below 128, so only the
    // last byte of each length changes.
    EXPECT_EQ(out[4], 0x1F + 9);   // ES length
    EXPECT_EQ(out[12], 0x17 + 9);  // DecoderConfig length
    AudioStreamBasicDescription asbd;
    ChannelLabels labels;
    util::parseAudioSpecificConfig(asc, &asbd, &labels);
    EXPECT_EQ(labels, (ChannelLabels{3, 1, 2, 5, 6, 33, 34, 4}));
    // Type and rate index take 9 bits, which leaves the channel configuration in bits 6 to 3 of
    // the second byte. The input's 0x10 gives 2 there.
    EXPECT_EQ(((asc[1] >> 3) & 0xF), 0); // channel configuration 0
}

// The lossless codec through the toolbox's C interface: encode with 'lpcm' -> 'alac', check the
// packet descriptions and cookie, decode with ffmpeg and with 'alac' -> 'lpcm'.
#include "platform/toolbox/api/AudioToolbox.h"
#include "tests/platform/toolbox/CafPackets.h"
#include "tests/platform/toolbox/ConverterDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

// Sends a two-tone test signal for six channels through an lpcm-to-alac converter one packet at a
// time, and collects the packets, the frame count of each and the cookie into one stream record.
// That record is then decoded twice, by the toolbox's own alac-to-lpcm converter and by ffmpeg,
// and both results must equal the input exactly. The cookie is read only after the channel layout
// is set, because it carries the layout tag. A second test covers an input format that the encoder
// must refuse at creation.
std::vector<int32_t> signal(unsigned channels, unsigned depth, uint32_t frames)
{
    std::vector<int32_t> v(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            // The first tone's frequency grows with the channel number, so swapped channels cannot
            // compare equal. The amplitudes add up to at most 0.6, so the scaled value stays
            // within the sample range.
            const double s = 0.5 * std::sin(i * 0.02 * (c + 1)) + 0.1 * std::sin(i * 0.7);
            // The shift is done on an unsigned value so that negative samples keep their bit
            // pattern: at 24 bits, -1 becomes 0xFFFFFF00, which is -256 as a 32-bit integer.
            v[size_t(i) * channels + c] = int32_t(uint32_t(int32_t(std::lround(s * (std::ldexp(1.0, int(depth) - 1) - 1))))
                                                  << (32 - depth));
        }
    return v;
}

TEST(AlacConverter, EncodesThroughTheCInterfaceAndDecodesBitExactly)
{
    const unsigned channels = 6, depth = 24;
    // Two full packets and a short one of 100 frames, so the end of the stream does not fall on a
    // packet boundary.
    const uint32_t frames = 2 * 4096 + 100;
    const std::vector<int32_t> pcm = signal(channels, depth, frames);
    AudioStreamBasicDescription in{44100, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh,
                                   4 * channels, 1, 4 * channels, channels, 24, 0};
    // Rate and frames per packet are left at zero for the converter to fill in; the description
    // read back below must show 44100 and 4096.
    AudioStreamBasicDescription out{0, kAudioFormatAppleLossless, kAppleLosslessFormatFlag_24BitSourceData, 0, 0, 0, channels, 0, 0};
    AudioConverterRef enc = nullptr;
    ASSERT_EQ(AudioConverterNew(&in, &out, &enc), 0);
    AudioStreamBasicDescription actual{};
    UInt32 size = sizeof actual;
    ASSERT_EQ(AudioConverterGetProperty(enc, kAudioConverterCurrentOutputStreamDescription, &size, &actual), 0);
    EXPECT_EQ(actual.mFramesPerPacket, 4096u);
    EXPECT_EQ(actual.mSampleRate, 44100);

    // A layout not offered for the channel count is refused; the codec's own one is taken.
    AudioChannelLayout layout{};
    layout.mChannelLayoutTag = 0x00650002;
    EXPECT_EQ(AudioConverterSetProperty(enc, kAudioConverterOutputChannelLayout, sizeof layout, &layout), -50);
    // The low 16 bits of a layout tag give its channel count: 6 here, against 2 in the refused
    // tag.
    layout.mChannelLayoutTag = 0x007C0006;
    EXPECT_EQ(AudioConverterSetProperty(enc, kAudioConverterOutputChannelLayout, sizeof layout, &layout), 0);

    UInt32 maxPacket = 0;
    size = sizeof maxPacket;
    ASSERT_EQ(AudioConverterGetProperty(enc, kAudioConverterPropertyMaximumOutputPacketSize, &size, &maxPacket), 0);
    testdrive::PcmSource src{reinterpret_cast<const uint8_t*>(pcm.data()), frames, 4 * channels};
    testcaf::Stream s;
    s.formatId = kAudioFormatAppleLossless;
    s.formatFlags = 3;
    s.framesPerPacket = 4096;
    s.channels = channels;
    std::vector<uint8_t> buffer(2 * maxPacket);
    std::vector<UInt32> packetFrames;
    for (;;) {
        AudioBufferList list{1, {{channels, UInt32(buffer.size()), buffer.data()}}};
        AudioStreamPacketDescription desc{};
        UInt32 n = 1;
        // The status must be 0 on the last call too; the end of the stream shows only as a packet
        // count of zero.
        ASSERT_EQ(AudioConverterFillComplexBuffer(enc, testdrive::pcmProc, &src, &n, &list, &desc), 0);
        if (n == 0)
            break;
        ASSERT_GT(desc.mDataByteSize, 0u);
        // The packet is cut out by the offset and size in its description, since the buffer is
        // larger than the packet.
        s.packets.emplace_back(buffer.begin() + desc.mStartOffset, buffer.begin() + desc.mStartOffset + desc.mDataByteSize);
        packetFrames.push_back(desc.mVariableFramesInPacket);
    }
    EXPECT_EQ(packetFrames, (std::vector<UInt32>{4096, 4096, 100}));  // every packet carries its count

    UInt32 cookieSize = 0;
    ASSERT_EQ(AudioConverterGetPropertyInfo(enc, kAudioConverterCompressionMagicCookie, &cookieSize, nullptr), 0);
    ASSERT_EQ(cookieSize, 48u);  // configuration and a 'chan' box with the layout tag
    s.cookie.resize(cookieSize);
    ASSERT_EQ(AudioConverterGetProperty(enc, kAudioConverterCompressionMagicCookie, &cookieSize, s.cookie.data()), 0);
    // The configuration takes 24 bytes. The box after it starts with a 4-byte size, which puts its
    // type at 28; version and flags follow at 32 and the big-endian tag at 36, so byte 39 is the
    // tag's lowest, the 06 of 0x007C0006.
    EXPECT_EQ(std::memcmp(s.cookie.data() + 28, "chan", 4), 0);
    EXPECT_EQ(s.cookie[39], 0x06);
    AudioConverterDispose(enc);

    // Our decoder, through the converter.
    AudioStreamBasicDescription din{44100, kAudioFormatAppleLossless, 3, 0, 4096, 0, channels, 0, 0};
    AudioStreamBasicDescription dout{44100, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh,
                                     4 * channels, 1, 4 * channels, channels, 24, 0};
    AudioConverterRef dec = nullptr;
    ASSERT_EQ(AudioConverterNew(&din, &dout, &dec), 0);
    ASSERT_EQ(AudioConverterSetProperty(dec, kAudioConverterDecompressionMagicCookie, UInt32(s.cookie.size()), s.cookie.data()), 0);
    // Comparing whole vectors checks the length as well: the short last packet must give 100
    // frames, not a padded 4096.
    EXPECT_EQ(testdrive::decodeAll<int32_t>(dec, s.packets, channels, 777), pcm);
    AudioConverterDispose(dec);

    // A 24-bit stream into a 16-bit output would lose bits: refused.
    din.mFormatFlags = 3;
    dout.mBitsPerChannel = 16;
    EXPECT_EQ(AudioConverterNew(&din, &dout, &dec), kAudioConverterErr_FormatNotSupported);

    // Only the steps from here on need ffmpeg, so the toolbox's own round trip has already been
    // checked.
    REQUIRE_TOOLS("ffmpeg");
    const auto dir = std::filesystem::path(LORV_BUILD_DIR) / "tests" / "tmp-alac";
    std::filesystem::create_directories(dir);
    const std::string caf = (dir / "converter.caf").string();
    s.validFrames = frames;
    ASSERT_TRUE(testcaf::write(caf, s));
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + caf + "' -f s32le -c:a pcm_s32le '" + caf + ".raw'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto bytes = testsupport::readBytes(caf + ".raw");
    // 8292 frames of 6 channels at 4 bytes make 199008 bytes, so padding after the short packet
    // would fail here.
    ASSERT_EQ(bytes.size(), pcm.size() * 4);
    // ffmpeg's 5.1 order is L R C LFE Ls Rs; ours is C L R Ls Rs LFE.
    const unsigned map[6] = {1, 2, 0, 5, 3, 4};
    bool same = true;
    for (size_t f = 0; f < frames && same; ++f)
        for (unsigned k = 0; k < channels; ++k) {
            int32_t v;
            std::memcpy(&v, &bytes[(f * channels + k) * 4], 4);
            // The map is indexed by ffmpeg's channel and gives ours: its LFE at k = 3 is compared
            // with our channel 5.
            same = same && v == pcm[f * channels + map[k]];
        }
    EXPECT_TRUE(same);
}

// The output side asks for an ordinary 16-bit stereo stream, which leaves the float samples as the
// reason for the refusal.
TEST(AlacConverter, FloatInputIsRefused)
{
    AudioStreamBasicDescription in{44100, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 8, 1, 8, 2, 32, 0};
    AudioStreamBasicDescription out{0, kAudioFormatAppleLossless, 1, 0, 0, 0, 2, 0, 0};
    AudioConverterRef c = nullptr;
    EXPECT_EQ(AudioConverterNew(&in, &out, &c), kAudioConverterErr_FormatNotSupported);
}

} // namespace

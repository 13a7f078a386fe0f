/*
 * Drives the Core Audio encoders and the resampler end to end with synthetic sources and checks
 * what comes out, partly by reading the written files with the ffmpeg tools. A file-writing test
 * builds a source, derives a converter from its format, gives the encoder that source and a sink,
 * then calls encodeChunk(1) until it returns 0. The gapless counts are read after that loop. The
 * CAF tests also bracket it with beginWrite and finishWrite, which takes those counts. The fixture
 * calls useBuildToolbox before each test body, so it runs ahead of the first converter.
 */
#include "coreaudio/ADTSSink.h"
#include "coreaudio/AudioSpecificConfig.h"
#include "coreaudio/CAFSink.h"
#include "coreaudio/CoreAudioPaddedEncoder.h"
#include "coreaudio/CoreAudioResampler.h"
#include "tests/support/BuildToolbox.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

struct AacSetup {
    AudioConverterXX converter;
};

// Keeps the source's rate and channel count and changes only the format. HE AAC packets cover 2048
// output frames because the core's 1024 are at half the rate. Every format other than
// kAudioFormatMPEG4AAC gets 2048, and every channel count other than one gets the stereo tag, so
// callers must pass mono or stereo sources.
AudioConverterXX makeAacConverter(ISource& src, AudioFormatID format, UInt32 mode, double value)
{
    const AudioStreamBasicDescription& in = src.getSampleFormat();
    AudioStreamBasicDescription out{};
    out.mSampleRate = in.mSampleRate;
    out.mFormatID = format;
    out.mFramesPerPacket = format == kAudioFormatMPEG4AAC ? 1024 : 2048;
    out.mChannelsPerFrame = in.mChannelsPerFrame;
    AudioConverterXX converter(in, out);
    AudioChannelLayout layout{};
    layout.mChannelLayoutTag = in.mChannelsPerFrame == 1 ? kAudioChannelLayoutTag_Mono
                                                         : kAudioChannelLayoutTag_Stereo;
    converter.setInputChannelLayout(layout);
    converter.setOutputChannelLayout(layout);
    util::configureAACEncoder(converter, mode, value, 96);
    return converter;
}

// The cookie wraps the configuration in descriptors; ADTSSink is built from the bare
// configuration, so that is cut out here.
std::vector<uint8_t> configOf(AudioConverterX& converter)
{
    std::vector<uint8_t> cookie = converter.getCompressionMagicCookie();
    return util::extractAudioSpecificConfig(cookie.data(), cookie.data() + cookie.size());
}

// Frames of lag at which decoded best matches the input's first channel.
long bestLag(const std::vector<float>& decoded, unsigned channels, double rate, long from, long to)
{
    // A plain cross-correlation: the sum peaks where the two waves are in phase. The range must
    // stay shorter than one period, since a sine matches itself again a period later. For 440 Hz
    // at 44100 Hz that is about 100 frames, and the caller's range spans 80.
    long best = from;
    double bestScore = -1e30;
    for (long lag = from; lag <= to; ++lag) {
        double score = 0;
        for (long i = 0; i < 4096; ++i) {
            // Starting 2048 frames in keeps the tone's onset out of the sum. lag + 2048 must not
            // be negative, as the cast would make it a huge index and end the sum at once.
            size_t at = size_t(lag + 2048 + i) * channels;
            if (at >= decoded.size())
                break;
            score += decoded[at] * SineSource::sample(rate, 0, uint64_t(2048 + i));
        }
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { useBuildToolbox(); }
};

} // namespace

TEST_F(EncoderTest, SmartPaddedAacLcIsGaplessAndAligned)
{
    // The extra 777 frames keep the total off a packet boundary: 2112 + 88977 is 91089 frames,
    // which needs at least 89 packets of 1024 (91136 frames) and so leaves a remainder to account
    // for.
    const uint64_t frames = 44100 * 2 + 777;
    auto src = std::make_shared<SineSource>(44100, 2, frames);
    AudioConverterXX converter = makeAacConverter(*src, kAudioFormatMPEG4AAC, 3, 90);
    std::string path = tempPath("lc.aac");
    std::shared_ptr<FILE> fp(std::fopen(path.c_str(), "wb"), std::fclose);
    auto encoder = std::make_shared<CoreAudioPaddedEncoder>(converter, 2112);
    encoder->setSource(src);
    encoder->setSink(std::make_shared<ADTSSink>(fp, configOf(converter)));
    while (encoder->encodeChunk(1))
        ;
    fp.reset();

    AudioFilePacketTableInfo info = encoder->getGaplessInfo();
    EXPECT_EQ(info.mPrimingFrames, 2112);
    EXPECT_EQ(info.mNumberValidFrames, int64_t(frames));
    // framesWritten counts packets, hence the factor 1024. The three parts must fill those packets
    // exactly, or trimming by them would cut in the wrong place.
    EXPECT_EQ(uint64_t(info.mNumberValidFrames + info.mPrimingFrames + info.mRemainderFrames),
              encoder->framesWritten() * 1024);
    EXPECT_GT(encoder->overallBitrate(), 8);

    std::vector<float> decoded = ffmpegDecode(path);
    // ADTS has no field for priming or padding, so the decoder returns all frames of all packets.
    // For the same reason the signal is expected 2112 frames late below.
    ASSERT_EQ(decoded.size() / 2, encoder->framesWritten() * 1024);
    EXPECT_EQ(bestLag(decoded, 2, 44100, 2112 - 40, 2112 + 40), 2112);
    std::remove(path.c_str());
}

TEST_F(EncoderTest, HeAacDecodesAtTheFullRate)
{
    auto src = std::make_shared<SineSource>(44100, 2, 44100);
    AudioConverterXX converter = makeAacConverter(*src, kAudioFormatMPEG4AAC_HE, 0, 64);
    std::string path = tempPath("he.caf");
    std::shared_ptr<FILE> fp(std::fopen(path.c_str(), "w+b"), std::fclose);
    auto encoder = std::make_shared<CoreAudioPaddedEncoder>(converter, 2112);
    auto sink = std::make_shared<CAFSink>(fp, converter.getOutputStreamDescription(),
                                          kAudioChannelLayoutTag_Stereo,
                                          converter.getCompressionMagicCookie());
    sink->beginWrite();
    encoder->setSource(src);
    encoder->setSink(sink);
    while (encoder->encodeChunk(1))
        ;
    AudioFilePacketTableInfo info = encoder->getGaplessInfo();
    // The counts are final only once the loop has drained the encoder, so they are handed over at
    // the end.
    sink->finishWrite(&info);
    fp.reset();
    EXPECT_EQ(info.mNumberValidFrames, 44100 / 2); // HE counts are at the core layer's rate
    std::string probe = capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                                   "-of default=nw=1 '" + path + "'");
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    // A reader that saw only the core layer would report 22050 here.
    EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    std::remove(path.c_str());
}

TEST_F(EncoderTest, AlacInCafIsLossless)
{
    // 16-bit samples, left-justified in 32-bit containers.
    struct IntSource : ISource {
        // Flags 20 are signed integer (4) plus aligned high (16). Eight bytes per frame for two
        // channels make 4-byte containers, of which the upper 16 bits count.
        AudioStreamBasicDescription asbd{44100, kAudioFormatLinearPCM, 20, 8, 1, 8, 2, 16, 0};
        uint64_t pos = 0, frames = 10000;
        uint64_t length() override { return frames; }
        const AudioStreamBasicDescription& getSampleFormat() override { return asbd; }
        const ChannelLabels* getChannels() override { return nullptr; }
        uint64_t getPosition() override { return pos; }
        size_t readSamples(void* buffer, size_t n) override
        {
            // Clamping to what is left makes the call after the last frame return 0, which signals
            // the end of the input.
            n = std::min<uint64_t>(n, frames - pos);
            int32_t* out = static_cast<int32_t*>(buffer);
            // pos advances with i, so the pattern continues across calls whatever block size the
            // encoder asks for. The shift is done on an unsigned value because the samples can be
            // negative.
            for (size_t i = 0; i < n; ++i, ++pos)
                for (int c = 0; c < 2; ++c)
                    out[i * 2 + c] = int32_t(uint32_t(int16_t(int((pos * (7 + c) * 131) % 20000) - 10000)) << 16);
            return n;
        }
        // The formula of readSamples without the shift; the two must stay in step. Frame 1 gives
        // 917 - 10000 = -9083 in channel 0 and 1048 - 10000 = -8952 in channel 1. The remainder
        // keeps values within -10000 to 9999, so they fit 16 bits.
        int16_t value(uint64_t p, int c) { return int16_t(int((p * (7 + c) * 131) % 20000) - 10000); }
    };
    auto src = std::make_shared<IntSource>();
    AudioStreamBasicDescription out{44100, kAudioFormatAppleLossless, 1, 0, 4096, 0, 2, 0, 0};
    AudioConverterXX converter(src->asbd, out);
    std::string path = tempPath("alac.caf");
    std::shared_ptr<FILE> fp(std::fopen(path.c_str(), "w+b"), std::fclose);
    auto sink = std::make_shared<CAFSink>(fp, converter.getOutputStreamDescription(),
                                          kAudioChannelLayoutTag_Stereo,
                                          converter.getCompressionMagicCookie());
    sink->beginWrite();
    CoreAudioEncoder encoder(converter);
    encoder.setSource(src);
    encoder.setSink(sink);
    while (encoder.encodeChunk(1))
        ;
    AudioFilePacketTableInfo info = encoder.getGaplessInfo();
    sink->finishWrite(&info);
    fp.reset();
    std::string raw = capture("ffmpeg -v error -i '" + path + "' -f s16le -");
    // Two channels of 2 bytes make 4 bytes a frame. 10000 is not a multiple of the 4096-frame
    // packet, so the exact size also shows that the last packet adds no padding.
    ASSERT_EQ(raw.size(), 10000u * 4);
    const int16_t* s = reinterpret_cast<const int16_t*>(raw.data());
    IntSource ref;
    for (uint64_t i = 0; i < 10000; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(s[i * 2 + c], ref.value(i, c)) << i;
    std::remove(path.c_str());
}

TEST_F(EncoderTest, EmptySourceWritesNothing)
{
    auto src = std::make_shared<SineSource>(44100, 2, 0);
    AudioConverterXX converter = makeAacConverter(*src, kAudioFormatMPEG4AAC, 3, 90);
    auto sink = std::make_shared<CollectingSink>();
    CoreAudioPaddedEncoder encoder(converter, 2112);
    encoder.setSource(src);
    encoder.setSink(sink);
    // Priming alone must not produce a packet: with no input the first call already reports the
    // end.
    EXPECT_EQ(encoder.encodeChunk(1), 0u);
    EXPECT_TRUE(sink->packets.empty());
    // With nothing written the rate must be a plain 0; a NaN from dividing zero by zero would fail
    // this comparison.
    EXPECT_EQ(encoder.overallBitrate(), 0);
}

TEST_F(EncoderTest, BitRateValuesSnapToTheApplicableRates)
{
    auto src = std::make_shared<SineSource>(44100, 2, 0);
    // 128 and 128000 must select the same rate, so small values count as kilobits. Zero asks for
    // the highest applicable rate, which is looked up below because it depends on the converter.
    struct Case { double value; UInt32 expected; } cases[] = {{128, 128000}, {128000, 128000}, {0, 0}};
    for (auto& c : cases) {
        AudioConverterXX converter = makeAacConverter(*src, kAudioFormatMPEG4AAC, 0, c.value);
        std::vector<AudioValueRange> rates = converter.getApplicableEncodeBitRates();
        ASSERT_FALSE(rates.empty());
        UInt32 expected = c.expected;
        if (c.value == 0)
            for (auto& r : rates) expected = std::max<UInt32>(expected, UInt32(r.mMinimum));
        EXPECT_EQ(converter.getEncodeBitRate(), expected) << c.value;
    }
}

TEST_F(EncoderTest, ResamplerKeepsLengthAndPitch)
{
    auto src = std::make_shared<SineSource>(48000, 1, 48000 * 2);
    // The fractional rate must come out as 44100, not 44101. Two seconds at 48000 Hz are 96000
    // frames, and 96000 * 44100 / 48000 gives the 88200 expected below.
    CoreAudioResampler resampler(src, 44100.7, 0, -1);
    EXPECT_EQ(resampler.getSampleFormat().mSampleRate, 44100);
    EXPECT_EQ(resampler.length(), 88200u);
    std::vector<float> out;
    // The source is mono, so 4096 floats hold 4096 frames; more channels would need a larger
    // block.
    std::vector<float> block(4096);
    size_t n;
    while ((n = resampler.readSamples(block.data(), 4096)) > 0)
        out.insert(out.end(), block.begin(), block.begin() + n);
    EXPECT_NEAR(double(out.size()), 88200, 2);
    // 440 Hz: count rising zero crossings over the middle second.
    int crossings = 0;
    // Pairing "at or below zero" with "above zero" counts a cycle once even when a sample is
    // exactly zero. The bound on i + 1 guards against an output shorter than expected.
    for (size_t i = 22050; i < 22050 + 44100 && i + 1 < out.size(); ++i)
        crossings += out[i] <= 0 && out[i + 1] > 0;
    EXPECT_NEAR(crossings, 440, 1);
    // No offset: the output follows the input's phase.
    EXPECT_NEAR(out[1000], SineSource::sample(44100, 0, 1000), 0.02);
}

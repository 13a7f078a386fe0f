/*
 * Checks how the toolbox-file source opens, describes and seeks files that ffmpeg encodes from one
 * shared signal. Each test asks the process-wide Fixtures object for a file and opens it through
 * openSource, which sets the library search path before it builds the source. An empty path means
 * no file could be made, and the case or test is then passed over. The expectations come from
 * format flags, stream lengths, an ffmpeg decode and a continuous read of the same source.
 */
#include "tests/input/ExtAFTestSupport.h"

#include "coreaudio/CoreAudioException.h"

#include <cmath>
#include <cstring>

using extaftest::Fixtures;
using extaftest::openSource;

namespace {

// The flags are sums of the CoreAudio bits: 20 is signed integer (4) plus aligned high (16), 12 is
// signed integer plus packed (8), and 9 is float (1) plus packed.
struct ClientCase {
    const char* name;
    const char* args;
    UInt32 bits, flags, bytesPerFrame;
};

// The decoded format the pipeline gets for each kind of stream.
TEST(ExtAFSource, ClientFormatFollowsTheEncodedFormat)
{
    // All streams are stereo, so 8 bytes per frame means a 4-byte container per sample even for 16
    // and 24 bits, while 64-bit float needs 2 * 8 = 16.
    const ClientCase cases[] = {
        {"c16.caf", "-c:a alac -sample_fmt s16p", 16, 20, 8},
        {"c24.caf", "-c:a alac -sample_fmt s32p", 24, 20, 8},
        {"c32.caf", "-c:a pcm_s32le -f caf", 32, 12, 8},
        {"c24.aiff", "-c:a pcm_s24be", 24, 20, 8},
        {"f64.aifc", "-c:a pcm_f64be -f aiff", 64, 9, 16},
        {"f.mp3", "-c:a libmp3lame", 32, 9, 8},
        {"f.aac", "-c:a aac -f adts", 32, 9, 8},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Fixtures::instance().make(c.name, c.args);
        if (path.empty())
            continue;
        auto src = openSource(path);
        const AudioStreamBasicDescription& f = src->getSampleFormat();
        EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(f.mBitsPerChannel, c.bits);
        EXPECT_EQ(f.mFormatFlags, c.flags);
        EXPECT_EQ(f.mBytesPerFrame, c.bytesPerFrame);
        EXPECT_EQ(f.mSampleRate, 44100);
        EXPECT_EQ(f.mChannelsPerFrame, 2u);
        // Every frame the length promises can be read, and no more.
        std::vector<uint8_t> buf(4096 * f.mBytesPerFrame);
        uint64_t total = 0;
        while (size_t n = src->readSamples(buf.data(), 4096))
            total += n;
        EXPECT_EQ(total, src->length());
        EXPECT_EQ(src->getPosition(), total);
    }
}

TEST(ExtAFSource, LayerOneAndTwoAreLeftToOtherReaders)
{
    const std::string path = Fixtures::instance().make("x.mp2", "-c:a mp2");
    if (path.empty())
        GTEST_SKIP();
    try {
        // The returned source is dropped at once, since the opening itself is under test. FAIL
        // returns from the test and does not throw, so the handlers below see nothing but errors
        // of openSource.
        openSource(path);
        FAIL() << "opened";
    } catch (const CoreAudioException&) {
        // This handler stands before the runtime_error one, so a toolbox error cannot pass for the
        // plain refusal even if its type derives from runtime_error.
        FAIL() << "refused for the wrong reason";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not supported input format");
    }
}

TEST(ExtAFSource, OtherContainersAreRefused)
{
    for (const char* name : {"o.flac", "o.m4a", "o.wav"}) {
        // With no arguments ffmpeg picks the container and codec from the file extension.
        const std::string path = Fixtures::instance().make(name, "");
        if (!path.empty()) {
            EXPECT_THROW(openSource(path), CoreAudioException) << name;
        }
    }
}

// Without a packet table the length is every decoded frame; an AAC stream without a layout takes
// its channels from the configuration; PCM without one has none.
TEST(ExtAFSource, LengthAndLayoutWithoutTables)
{
    const std::string aac = Fixtures::instance().make("l.aac", "-c:a aac -f adts");
    const std::string aiff = Fixtures::instance().make("l.aiff", "-c:a pcm_s16be");
    if (aac.empty() || aiff.empty())
        GTEST_SKIP();
    auto a = openSource(aac);
    const std::string frames = testsupport::capture("ffmpeg -nostdin -loglevel error -i " + testsupport::quote(aac) +
                                                 " -f s16le - | wc -c");
    // The s16le output of two channels takes 4 bytes per frame, so the byte count divided by 4 is
    // the frame count.
    EXPECT_EQ(a->length(), std::stoull(frames) / 4);
    // An AAC packet here decodes to 1024 frames, so a length not trimmed by any table is a
    // multiple of that.
    EXPECT_EQ(a->length() % 1024, 0u);
    ASSERT_NE(a->getChannels(), nullptr);
    EXPECT_EQ(*a->getChannels(), (ChannelLabels{kAudioChannelLabel_Left, kAudioChannelLabel_Right}));
    EXPECT_EQ(openSource(aiff)->getChannels(), nullptr);
}

// Seeking gives the frames a continuous read gives, with the pre-roll of each format.
TEST(ExtAFSource, SeekThenReadMatchesContinuousRead)
{
    struct SeekCase {
        const char* name;
        const char* args;
        double tolerance;  // largest difference in full-scale units
    };
    // Lossless formats must match exactly, while the lossy ones may differ by rounding. Noise
    // substitution is switched off for AAC because a decoder generates that noise itself and need
    // not repeat it after a seek.
    const SeekCase cases[] = {
        {"s.aac", "-c:a aac -aac_pns 0 -f adts", 1e-4},
        {"s.mp3", "-c:a libmp3lame -b:a 96k", 1e-4},
        {"s.caf", "-c:a alac", 0},
        {"s.aiff", "-c:a pcm_s16be", 0},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Fixtures::instance().make(c.name, c.args);
        if (path.empty())
            continue;
        auto src = openSource(path);
        const AudioStreamBasicDescription f = src->getSampleFormat();
        const bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
        std::vector<uint8_t> whole(src->length() * f.mBytesPerFrame);
        ASSERT_EQ(src->readSamples(whole.data(), src->length()), src->length());
        // The reads go forward and then back to the start. In AAC, 2048 is a packet boundary,
        // while 30000 lies 304 frames into a packet (29 * 1024 = 29696). The furthest read ends at
        // 34000, inside the one-second file.
        for (int64_t target : {100, 2048, 30000, 0}) {
            SCOPED_TRACE(target);
            src->seekTo(target);
            EXPECT_EQ(src->getPosition(), uint64_t(target));
            std::vector<uint8_t> part(4000 * f.mBytesPerFrame);
            ASSERT_EQ(src->readSamples(part.data(), 4000), 4000u);
            double worst = 0;
            for (size_t i = 0; i < 4000 * f.mChannelsPerFrame; ++i) {
                // Positions count frames and the buffers hold interleaved samples: target 2048 in
                // stereo starts at sample 4096.
                const size_t at = size_t(target) * f.mChannelsPerFrame + i;
                double a, b;
                if (isFloat) {
                    a = reinterpret_cast<const float*>(part.data())[i];
                    b = reinterpret_cast<const float*>(whole.data())[at];
                } else {
                    // Integer samples fill the container from the top bit, so dividing by 2^31
                    // gives full-scale units at any bit depth.
                    a = reinterpret_cast<const int32_t*>(part.data())[i] / 2147483648.0;
                    b = reinterpret_cast<const int32_t*>(whole.data())[at] / 2147483648.0;
                }
                worst = std::max(worst, std::fabs(a - b));
            }
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

} // namespace

#include "M4ATestSupport.h"

#include "core/StringUtils.h"
#include "core/Win32.h"

#include <regex>

using namespace m4atest;
using namespace testsupport;

namespace {

struct Finished {
    Bytes bytes;
    EncodeResult encode;
};

Finished writeAac(const std::string& path, uint64_t frames, int mode, double rate = 44100,
                  AudioFormatID format = kAudioFormatMPEG4AAC, bool tagged = false)
{
    Finished out;
    auto sink = encodeAac(wide(path), frames, false, rate, format, &out.encode);
    sink->setGaplessMode(mode);
    if (tagged) {
        sink->setTag("title", "Tagged");
        sink->setTag("Encoding Params", std::string(32, '\x01'));
        sink->setChapters({{L"First", 1}, {L"Second", double(frames) / rate - 1}});
    }
    sink->writeTags();
    sink->updateMaxBitrate(true);
    sink->close();
    sink.reset();
    out.bytes = readBytes(path);
    return out;
}

} // namespace

TEST(MP4SinkTest, SkeletonAndLayoutWithoutOptimisation)
{
    std::string path = tempFile("layout.m4a");
    Finished f = writeAac(path, 44100, 1);
    // ftyp of exactly four brands, the last one empty.
    Box ftyp = find(f.bytes, "ftyp");
    ASSERT_EQ(ftyp.size, 32u);
    EXPECT_EQ(Bytes(ftyp.body, ftyp.body + 24),
              (Bytes{'M', '4', 'A', ' ', 0, 0, 0, 0, 'M', '4', 'A', ' ', 'm', 'p', '4', '2', 'i', 's', 'o', 'm', 0, 0, 0, 0}));
    std::vector<std::string> top = topLevel(f.bytes);
    ASSERT_GE(top.size(), 4u);
    EXPECT_EQ(top.front(), "ftyp");
    EXPECT_EQ(top[1], "free");
    EXPECT_EQ(find(f.bytes, "free").size, 136u);
    // mdat, then the movie behind the media data, then the free tail.
    auto mdat = std::find(top.begin(), top.end(), "mdat");
    ASSERT_NE(mdat, top.end());
    ASSERT_EQ(std::vector<std::string>(mdat, top.end()), (std::vector<std::string>{"mdat", "moov", "free"}));

    // The time scales and rate field of LC at 44.1 kHz; the modification time is now.
    Box mvhd = find(f.bytes, "moov.mvhd");
    EXPECT_EQ(be32(mvhd.body + 12), 44100u);
    uint64_t now1904 = uint64_t(time(nullptr)) + 2082844800u;
    EXPECT_LE(std::llabs(int64_t(be32(mvhd.body + 8)) - int64_t(now1904)), 2);
    EXPECT_EQ(be32(find(f.bytes, "moov.trak.mdia.mdhd").body + 12), 44100u);
    Box mp4a = find(f.bytes, "moov.trak.mdia.minf.stbl.stsd.mp4a");
    EXPECT_EQ(be32(mp4a.body + 24), 44100u << 16);
    EXPECT_EQ(be16(mp4a.body + 16), 2); // channels
    // smhd is the first child of minf.
    EXPECT_EQ(children(find(f.bytes, "moov.trak.mdia.minf")).front().type, "smhd");
    std::remove(path.c_str());
}

TEST(MP4SinkTest, HeAacCountsCoreSamples)
{
    std::string path = tempFile("he.m4a");
    Finished f = writeAac(path, 48000, 2, 48000, kAudioFormatMPEG4AAC_HE);
    EXPECT_EQ(be32(find(f.bytes, "moov.mvhd").body + 12), 24000u);
    // Priming and valid frames count core samples too: the edit spans the input's second.
    EXPECT_EQ(be32(find(f.bytes, "moov.trak.edts.elst").body + 8), 24000u);
    if (haveTool("ffprobe")) {
        std::string duration = capture("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + shq(path));
        EXPECT_NEAR(std::stod(duration), 1.0, 1e-4);
        std::string probe = capture("ffprobe -v error -show_streams -of flat " + shq(path));
        EXPECT_NE(probe.find("profile=\"HE-AAC\""), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=\"48000\""), std::string::npos) << probe;
    }
    EXPECT_EQ(be32(find(f.bytes, "moov.trak.mdia.mdhd").body + 12), 24000u);
    EXPECT_EQ(be32(find(f.bytes, "moov.trak.mdia.minf.stbl.stsd.mp4a").body + 24), 48000u << 16);
    std::remove(path.c_str());
}

// The gapless modes: which signalling exists, with the exact bytes of the edit and the group.
TEST(MP4SinkTest, GaplessModes)
{
    const uint64_t frames = 44100 + 333;
    struct Case {
        int mode;
        bool smpb, edit;
    } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string path = tempFile("gapless" + std::to_string(c.mode) + ".m4a");
        Finished f = writeAac(path, frames, c.mode);
        const AudioFilePacketTableInfo& g = f.encode.gapless;
        const uint64_t n = f.encode.packets;
        ASSERT_EQ(uint64_t(g.mNumberValidFrames), frames);

        bool smpb = false;
        for (const Box& item : findAll(f.bytes, "moov.udta.meta.ilst.----")) {
            std::vector<Box> parts = children(item);
            ASSERT_EQ(parts.size(), 3u);
            if (std::string(parts[1].body + 4, parts[1].body + parts[1].bodySize()) != "iTunSMPB")
                continue;
            smpb = true;
            std::string text(parts[2].body + 8, parts[2].body + parts[2].bodySize());
            std::string expect = util::format(" 00000000 %08X %08X %08X%08X", unsigned(g.mPrimingFrames),
                                              unsigned(n * 1024 - frames - g.mPrimingFrames), 0u, unsigned(frames));
            for (int i = 0; i < 8; ++i)
                expect += " 00000000";
            EXPECT_EQ(text, expect);
            EXPECT_EQ(be32(parts[2].body), 1u); // UTF-8
        }
        EXPECT_EQ(smpb, c.smpb);
        EXPECT_EQ(has(f.bytes, "moov.trak.edts.elst"), c.edit);
        EXPECT_EQ(has(f.bytes, "moov.trak.mdia.minf.stbl.sbgp"), c.edit);
        EXPECT_EQ(has(f.bytes, "moov.trak.mdia.minf.stbl.sgpd"), c.edit);
        if (c.edit) {
            Box elst = find(f.bytes, "moov.trak.edts.elst");
            ASSERT_EQ(elst.bodySize(), 20u);
            EXPECT_EQ(be32(elst.body + 4), 1u);
            EXPECT_EQ(be32(elst.body + 8), frames);                       // segment duration
            EXPECT_EQ(be32(elst.body + 12), uint32_t(g.mPrimingFrames)); // media time
            EXPECT_EQ(be32(elst.body + 16), 0x00010000u);                 // rate 1
            Box sbgp = find(f.bytes, "moov.trak.mdia.minf.stbl.sbgp");
            Bytes expectSbgp = {0, 0, 0, 0, 'r', 'o', 'l', 'l', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
            expectSbgp[15] = uint8_t(n);
            expectSbgp[14] = uint8_t(n >> 8);
            EXPECT_EQ(sbgp.size, 28u);
            EXPECT_EQ(sbgp.bytes(), expectSbgp);
            Box sgpd = find(f.bytes, "moov.trak.mdia.minf.stbl.sgpd");
            EXPECT_EQ(sgpd.size, 26u);
            EXPECT_EQ(sgpd.bytes(), (Bytes{1, 0, 0, 0, 'r', 'o', 'l', 'l', 0, 0, 0, 2, 0, 0, 0, 1, 0xFF, 0xFF}));
        }
        std::remove(path.c_str());
    }
}

// Independent readers: no warnings, and a decode that is trimmed to exactly the input.
TEST(MP4SinkTest, ToolsReadAndDecodeGaplessly)
{
    REQUIRE_TOOLS("ffprobe", "ffmpeg", "mediainfo", "AtomicParsley");
    const uint64_t frames = 2 * 44100 + 777;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        std::string path = tempFile("tools" + std::to_string(mode) + ".m4a");
        // Items and a chapter track must not disturb the readers either. (ffmpeg files the
        // iTunSMPB priming under the last stream it found, which is the chapter track when
        // there is one: the iTunSMPB-only case is checked without chapters.)
        Finished f = writeAac(path, frames, mode, 44100, kAudioFormatMPEG4AAC, mode == 2);
        std::string warnings = capture("ffprobe -v warning " + shq(path) + " 2>&1");
        // The chapter text track is listed as a data stream that ffprobe does not decode.
        if (mode == 2)
            warnings = std::regex_replace(warnings, std::regex("Unsupported codec with id \\d+ for input stream 1\n"), "");
        EXPECT_EQ(warnings, "");
        std::string probe = capture("ffprobe -v error -show_streams -of flat " + shq(path));
        EXPECT_NE(probe.find("codec_name=\"aac\""), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=\"44100\""), std::string::npos);
        // The decoder drops exactly the priming; the end is cut to the valid frames by the
        // reported duration (ffmpeg decodes the last packet whole).
        std::string raw = capture("ffmpeg -v error -i " + shq(path) + " -f f32le - 2>/dev/null");
        EXPECT_EQ(raw.size() / 8, f.encode.packets * 1024 - uint64_t(f.encode.gapless.mPrimingFrames));
        if (mode == 2) {
            std::string duration = capture("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + shq(path));
            EXPECT_NEAR(std::stod(duration), double(frames) / 44100, 1e-5);
        }
        std::string info = capture("mediainfo --Output=JSON " + shq(path) + " 2>&1");
        EXPECT_NE(info.find("\"Format\": \"AAC\""), std::string::npos) << info;
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        std::string tree = capture("AtomicParsley " + shq(path) + " -T 2>&1");
        EXPECT_NE(tree.find("Atom mp4a"), std::string::npos) << tree;
        EXPECT_EQ(tree.find("rror"), std::string::npos) << tree;
        if (!HasFailure())
            std::remove(path.c_str());
    }
}

// Peak bit rate: the highest one-second window, and for a short file the final call's value.
TEST(MP4SinkTest, MaxBitrate)
{
    std::string path = tempFile("rate.m4a");
    auto sink = encodeAac(wide(path), 44100 * 3);
    EXPECT_GT(sink->maxBitrate(), 0u);
    uint32_t windows = sink->maxBitrate();
    sink->updateMaxBitrate(true);
    EXPECT_GE(sink->maxBitrate(), windows);
    sink->close();
    sink.reset();

    auto shortSink = encodeAac(wide(path), 10000);
    EXPECT_EQ(shortSink->maxBitrate(), 0u);
    shortSink->updateMaxBitrate(true);
    EXPECT_GT(shortSink->maxBitrate(), 0u);
    shortSink->close();
    std::remove(path.c_str());
}

TEST(MP4SinkTest, NoTagsLeaveNoEmptyContainers)
{
    std::string path = tempFile("bare.m4a");
    Finished f = writeAac(path, 4096, 2);
    EXPECT_FALSE(has(f.bytes, "moov.udta"));
    std::remove(path.c_str());
}

// A full disk is an error of the encode, not a good file.
TEST(MP4SinkTest, WriteErrorsReachTheCaller)
{
    std::string message;
    try {
        auto sink = encodeAac(L"/dev/full", 44100);
        sink->writeTags();
        sink->close();
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(message.find("No space left on device") != std::string::npos ||
                message.find("errno: 28") != std::string::npos)
        << message;
}

// Rates of 65536 Hz and more do not fit the entry's 16-bit rate field: it holds the rate halved
// until it fits, while the media counts the full rate and readers take it from the config.
TEST(MP4SinkTest, HighRateEntryField)
{
    std::string path = tempFile("96k.m4a");
    {
        MP4Sink sink(wide(path), {0x10, 0x10}, false); // LC, 96 kHz, stereo
        Bytes packet(32, 0);
        sink.writeSamples(packet.data(), packet.size(), 1024);
        sink.writeTags();
        sink.close();
    }
    Bytes file = readBytes(path);
    EXPECT_EQ(be32(find(file, "moov.trak.mdia.mdhd").body + 12), 96000u);
    EXPECT_EQ(be32(find(file, "moov.trak.mdia.minf.stbl.stsd.mp4a").body + 24), 48000u << 16);
    if (haveTool("ffprobe")) {
        std::string probe = capture("ffprobe -v quiet -show_streams -of flat " + shq(path));
        EXPECT_NE(probe.find("sample_rate=\"96000\""), std::string::npos) << probe;
    }
    std::remove(path.c_str());
}

// Standard output that is a pipe or a terminal cannot hold a movie: the library's refusal reaches
// the caller converted (and its exception object is freed, which the sanitizer build checks).
TEST(MP4SinkTest, LibraryErrorsInTheConstructorAreConverted)
{
    if (win32::isDiskFile(1))
        GTEST_SKIP() << "standard output is a disk file here";
    try {
        MP4Sink sink(L"-", {0x12, 0x10}, false);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "libmp4kit: open(<callbacks>) failed");
    }
}

// Files written through the file object, checked by other tools: their packet lists must be
// exactly what was written, the edit list and 64-bit chunk offsets must be honoured, and none
// of the tools may complain.

#include "FileTestSupport.h"

#include "mp4kit/mp4alloc.h"

#include <gtest/gtest.h>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

const Bytes kLcStereo44k = {0x12, 0x10};

// AAC frames made by ffmpeg, without their 7-byte ADTS headers.
std::vector<Bytes> aacFrames(double seconds)
{
    std::string path = scratchDir() + "/frames.aac";
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                      std::to_string(seconds) + " -ac 2 -c:a aac -f adts '" + path + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    Bytes adts = testsupport::readBytes(path);
    std::vector<Bytes> frames;
    for (size_t pos = 0; pos + 7 <= adts.size();) {
        size_t length = (size_t(adts[pos + 3] & 3) << 11) | (size_t(adts[pos + 4]) << 3) | (adts[pos + 5] >> 5);
        if (length < 7 || pos + length > adts.size())
            break;
        frames.emplace_back(adts.begin() + long(pos + 7), adts.begin() + long(pos + length));
        pos += length;
    }
    return frames;
}

// What each tool says when it reads the file; empty means no complaint.
void expectToolsAreQuiet(const std::string& path, const char* codecName)
{
    EXPECT_EQ(capture("ffprobe -v warning -show_format -show_streams '" + path + "' >/dev/null", true), "");
    EXPECT_EQ(capture("ffmpeg -nostdin -v warning -i '" + path + "' -f null - ", true), "");

    std::string info = capture("mediainfo '" + path + "'", true);
    EXPECT_NE(info.find("MPEG-4"), std::string::npos) << info;
    EXPECT_NE(info.find(codecName), std::string::npos) << info;
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;

    std::string tree = capture("AtomicParsley '" + path + "' -T", true);
    EXPECT_NE(tree.find("Atom trak"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("rror"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("arning"), std::string::npos) << tree;
}

void expectPacketsAsWritten(const std::string& path, const std::vector<Bytes>& samples, uint32_t duration)
{
    std::vector<Packet> packets = probePackets(path);
    ASSERT_EQ(packets.size(), samples.size());
    Bytes file = testsupport::readBytes(path);
    for (size_t i = 0; i < samples.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].size, samples[i].size());
        EXPECT_EQ(packets[i].pts, int64_t(i * duration));
        EXPECT_EQ(packets[i].duration, int64_t(duration));
        ASSERT_GE(packets[i].pos, 0);
        ASSERT_LE(uint64_t(packets[i].pos) + samples[i].size(), file.size());
        EXPECT_TRUE(std::equal(samples[i].begin(), samples[i].end(), file.begin() + packets[i].pos));
    }
}

} // namespace

TEST(FileWriteTools, AacTrackReadsCleanlyWithItsPacketsAsWritten)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "mediainfo", "AtomicParsley");
    std::vector<Bytes> frames = aacFrames(3.0);
    ASSERT_GT(frames.size(), 100u);

    std::string path = scratchDir() + "/aac.m4a";
    {
        StdioStream out(path, "w+b");
        Writer w(StdioStream::callbacks(), &out);
        uint32_t id = 0;
        noThrow([&] {
            id = w.addAacTrack(44100, kLcStereo44k);
            for (const Bytes& f : frames)
                w.write(id, f);
            w.file.Close(1);
        });
    }
    expectPacketsAsWritten(path, frames, 1024);
    expectToolsAreQuiet(path, "AAC");

    // The movie duration is the media's, in the movie's 1000 ticks a second.
    std::string duration = capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
    EXPECT_NEAR(std::stod(duration), frames.size() * 1024 / 44100.0, 0.001);
}

TEST(FileWriteTools, AlacTrackReadsCleanlyWithItsPacketsAsWritten)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "mediainfo", "AtomicParsley");
    // Packets and configuration of an ALAC file made by ffmpeg, taken out through the reader.
    std::string source = scratchDir() + "/alac_source.m4a";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
                           "-ac 2 -c:a alac -frames:a 20 '" + source + "'").c_str()),
              0);
    Reader src(testsupport::readBytes(source));
    ASSERT_EQ(src.read(), "");
    uint32_t srcId = src.file.FindTrackId(0, "soun");
    std::vector<Bytes> packets;
    for (uint32_t n = 1; n <= src.file.GetTrack(srcId)->GetNumberOfSamples(); n++)
        packets.push_back(src.sample(srcId, n));
    MP4Property* config = nullptr;
    ASSERT_TRUE(src.file.GetRootAtom()->FindProperty("moov.trak.mdia.minf.stbl.stsd.alac.alac.decoderConfig", &config));
    auto* bytes = static_cast<MP4BytesProperty*>(config);
    ASSERT_EQ(bytes->GetValueSize(), 28u);
    Bytes cookie(bytes->PeekValue() + 4, bytes->PeekValue() + 28);

    std::string path = scratchDir() + "/alac.m4a";
    {
        StdioStream out(path, "w+b");
        Writer w(StdioStream::callbacks(), &out);
        noThrow([&] {
            uint32_t id = w.addAlacTrack(44100, cookie);
            // Every packet but the last holds 4096 frames.
            for (size_t i = 0; i < packets.size(); i++)
                w.write(id, packets[i], 4096);
            w.file.Close(1);
        });
    }
    expectPacketsAsWritten(path, packets, 4096);
    expectToolsAreQuiet(path, "ALAC");
}

TEST(FileWriteTools, EditListSetsTheTrackDurationAndTheStartOthersSee)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    std::vector<Bytes> frames = aacFrames(1.0);
    ASSERT_GT(frames.size(), 40u);
    // Skip the encoder's 2112 priming frames; play 40000 frames (in the movie's 44100 ticks).
    const uint64_t kPlayed = 40000;
    std::string path = scratchDir() + "/edit.m4a";
    {
        StdioStream out(path, "w+b");
        Writer w(StdioStream::callbacks(), &out, 44100);
        noThrow([&] {
            uint32_t id = w.addAacTrack(44100, kLcStereo44k);
            w.addEdit(id, kPlayed, 2112);
            for (const Bytes& f : frames)
                w.write(id, f);
            w.file.Close(1);
        });
    }
    // Without the edit the stream would last all 46080 media ticks.
    std::string stream = capture("ffprobe -v error -select_streams a:0 -show_entries stream=start_pts,duration_ts "
                                 "-of csv=p=0 '" + path + "'");
    EXPECT_EQ(stream, "0," + std::to_string(kPlayed) + "\n");
    std::string format = capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
    EXPECT_NEAR(std::stod(format), kPlayed / 44100.0, 0.0001);
    // The decoder drops the 2112 skipped frames exactly and stops with the packet that holds
    // the edit's last frame.
    std::string decoded = capture("ffmpeg -nostdin -v error -i '" + path + "' -f s16le - | wc -c");
    uint64_t lastPacketEnd = (2112 + kPlayed + 1023) / 1024 * 1024;
    EXPECT_EQ(std::stoull(decoded), (lastPacketEnd - 2112) * 4);
}

TEST(FileWriteTools, ChunksBeyond4GiBGet64BitOffsets)
{
    REQUIRE_TOOLS("ffprobe");
    // One chunk per sample (a media time scale of 1024 makes every 1024-tick sample a second);
    // a sparse hole of 5 GiB inside the media data pushes the last chunks past 32 bits.
    std::vector<Bytes> samples;
    for (int i = 0; i < 6; i++)
        samples.push_back(Bytes(size_t(100 + i), uint8_t(0x40 + i)));
    std::string path = scratchDir() + "/sparse.m4a";
    std::vector<uint64_t> offsets;
    {
        StdioStream out(path, "w+b");
        Writer w(StdioStream::callbacks(), &out);
        noThrow([&] {
            uint32_t id = w.addAacTrack(1024, kLcStereo44k);
            for (size_t i = 0; i < samples.size(); i++) {
                if (i == 3)
                    w.file.SetPosition(w.file.GetPosition() + (uint64_t(5) << 30));
                offsets.push_back(w.file.GetPosition());
                w.write(id, samples[i]);
            }
            w.file.Close(1);
        });
    }
    ASSERT_GT(offsets.back(), uint64_t(1) << 32);

    std::vector<Packet> packets = probePackets(path);
    ASSERT_EQ(packets.size(), samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        EXPECT_EQ(uint64_t(packets[i].pos), offsets[i]) << i;
        EXPECT_EQ(packets[i].size, samples[i].size()) << i;
    }

    // Read back through the library: a 'co64' table and the bytes at the far offsets.
    {
    StdioStream in(path, "rb");
    MP4File file;
    noThrow([&] { file.ReadWithCallbacks(&StdioStream::callbacks(), &in); });
    EXPECT_NE(file.GetRootAtom()->FindAtom("moov.trak.mdia.minf.stbl.co64"), nullptr);
    EXPECT_EQ(file.GetRootAtom()->FindAtom("moov.trak.mdia.minf.stbl.stco"), nullptr);
    MP4Track* track = file.GetTrackByIndex(0);
    for (uint32_t n = 1; n <= samples.size(); n++) {
        uint8_t* buf = nullptr;
        uint32_t size = 0;
        noThrow([&] { track->ReadSample(n, &buf, &size); });
        EXPECT_EQ(Bytes(buf, buf + size), samples[n - 1]) << n;
        MP4Free(buf);
    }
    }
    std::filesystem::remove(path);
}

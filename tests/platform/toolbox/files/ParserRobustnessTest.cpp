// Damaged and hostile files: every one ends in a status or a shorter stream, never in a crash, a
// hang or an allocation beyond the file's size. Meant to run under the sanitizers too.
#include "FileFixtures.h"
#include "tests/platform/toolbox/ToolboxTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

using namespace filetest;

namespace {

void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}
void put64(std::vector<uint8_t>& v, uint64_t x)
{
    put32(v, uint32_t(x >> 32));
    put32(v, uint32_t(x));
}
void chunk(std::vector<uint8_t>& v, const char* type, uint64_t size)
{
    v.insert(v.end(), type, type + 4);
    put64(v, size);
}

// A CAF header and an AAC 'desc' (variable packet sizes), for the hand-made cases below.
std::vector<uint8_t> cafWithAacDesc()
{
    std::vector<uint8_t> v{'c', 'a', 'f', 'f', 0, 1, 0, 0};
    chunk(v, "desc", 32);
    double rate = 44100;
    uint64_t bits;
    std::memcpy(&bits, &rate, 8);
    put64(v, bits);
    put32(v, fourcc("aac "));
    put32(v, 0);
    put32(v, 0);
    put32(v, 1024);
    put32(v, 2);
    put32(v, 0);
    return v;
}

TEST(ParserRobustness, HostileTablesAndSizesAreRefusedCheaply)
{
    // A packet table claiming 2^62 packets with no entries behind it.
    {
        std::vector<uint8_t> v = cafWithAacDesc();
        chunk(v, "pakt", 24);
        put64(v, uint64_t(1) << 62);
        put64(v, 1000);
        put32(v, 0);
        put32(v, 0);
        chunk(v, "data", 8);
        put32(v, 0);
        put32(v, 0);
        MemoryFile f{v};
        AudioFileID af = nullptr;
        EXPECT_EQ(f.open(&af), kAudioFileInvalidChunkError);
    }
    // A cookie chunk whose size runs far past the end of the file.
    {
        std::vector<uint8_t> v = cafWithAacDesc();
        chunk(v, "kuki", uint64_t(1) << 40);
        MemoryFile f{v};
        AudioFileID af = nullptr;
        EXPECT_EQ(f.open(&af), kAudioFileInvalidChunkError);
    }
    // Packets listed beyond the audio actually present: only whole packets are kept.
    {
        std::vector<uint8_t> v = cafWithAacDesc();
        chunk(v, "pakt", 24 + 3);
        put64(v, 3);
        put64(v, 3 * 1024);
        put32(v, 0);
        put32(v, 0);
        v.insert(v.end(), {100, 100, 100});
        chunk(v, "data", 4 + 150);
        v.resize(v.size() + 4 + 150);
        MemoryFile f{v};
        AudioFileID af = nullptr;
        ASSERT_EQ(f.open(&af), 0);
        UInt64 packets = 0;
        UInt32 size = 8;
        EXPECT_EQ(AudioFileGetProperty(af, kAudioFilePropertyAudioDataPacketCount, &size, &packets), 0);
        EXPECT_EQ(packets, 1u);
        AudioFileClose(af);
    }
    // Two ADTS-like headers followed by anything are not enough to claim a file.
    {
        std::vector<uint8_t> v;
        for (int i = 0; i < 2; ++i)
            v.insert(v.end(), {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0, 0});
        v.insert(v.end(), 64, 0x55);
        MemoryFile f{v};
        AudioFileID af = nullptr;
        EXPECT_EQ(f.open(&af), kAudioFileUnsupportedFileTypeError);
    }
}

// A read error after the open reaches the caller as the callback's status.
TEST(ParserRobustness, ReadFailuresPassThrough)
{
    const std::string path = toolboxtest::tempPath("fail.aac");
    if (!makeWithFfmpeg(path, "-i '" + sourceWav() + "' -c:a aac -f adts"))
        GTEST_SKIP();
    MemoryFile file{readFile(path)};
    AudioFileID af = nullptr;
    ASSERT_EQ(file.open(&af), 0);
    ExtAudioFileRef ext = nullptr;
    ASSERT_EQ(ExtAudioFileWrapAudioFileID(af, false, &ext), 0);
    AudioStreamBasicDescription client = clientFormatFor({44100, kAudioFormatMPEG4AAC, 0, 0, 1024, 0, 2, 0, 0});
    ASSERT_EQ(ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    file.failReads = true;
    std::vector<float> buf(2048 * 2);
    UInt32 n = 2048;
    AudioBufferList abl{1, {{2, UInt32(buf.size() * 4), buf.data()}}};
    EXPECT_EQ(ExtAudioFileRead(ext, &n, &abl), kAudio_FileIOError);
    ExtAudioFileDispose(ext);
    AudioFileClose(af);
}

// Random damage to real files of every container: bytes changed, files cut short.
TEST(ParserRobustness, DamagedFilesNeverCrash)
{
    struct Seed {
        const char* name;
        const char* args;
    };
    const Seed seeds[] = {
        {"fz.mp3", "-c:a libmp3lame -b:a 64k"}, {"fz.aac", "-metadata title=Title -metadata comment=Text -write_id3v2 1 -c:a aac -f adts"}, {"fz-alac.caf", "-c:a alac"},
        {"fz-pcm.caf", "-c:a pcm_s16be -f caf"}, {"fz.aiff", "-c:a pcm_s16be"}, {"fz.aifc", "-c:a pcm_f32be -f aiff"},
    };
    std::vector<std::string> paths;
    for (const Seed& s : seeds) {
        const std::string path = toolboxtest::tempPath(s.name);
        if (makeWithFfmpeg(path, "-i '" + sourceWav() + "' -t 0.2 " + s.args))
            paths.push_back(path);
    }
    // The program's own CAF files carry every chunk the parser reads (desc, ldsc, chan, kuki,
    // pakt, info, data).
    const std::string lorv = LORV_BUILD_DIR "/lorv";
    if (std::filesystem::exists(lorv) && std::filesystem::exists(sourceWav())) {
        for (const char* options : {"--he --caf", "-A --caf"}) {
            const std::string out = toolboxtest::tempPath(std::string("fz-lorv") + std::to_string(paths.size()) + ".caf");
            const std::string cmd = "'" + lorv + "' -s " + options + " --title T '" + sourceWav() + "' -o '" + out + "'";
            if (std::system(cmd.c_str()) == 0)
                paths.push_back(out);
        }
    }
    std::mt19937 rng(12345);
    int opened = 0;
    for (const std::string& path : paths) {
        const std::vector<uint8_t> original = readFile(path);
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> bytes = original;
            const int edits = 1 + int(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                // Headers matter most: aim half of the damage at the first bytes.
                const size_t span = (rng() & 1) ? std::min<size_t>(bytes.size(), 512) : bytes.size();
                bytes[rng() % span] = uint8_t(rng());
            }
            if (round % 3 == 0)
                bytes.resize(rng() % bytes.size());
            MemoryFile file{bytes};
            // At most the frames of a sound 10 s long at 48 kHz: damage may not make streams grow
            // without bound.
            Decoded d = decodeAll(file, 1500, 480000);
            opened += d.status == 0;
            EXPECT_LT(d.frames(), 480000u) << path << " round " << round;
        }
    }
    if (opened == 0)
        GTEST_SKIP() << "no fixtures";
}

} // namespace

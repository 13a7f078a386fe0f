/*
 * Runs AvisynthSource against a fake script host whose behaviour is set by key=value lines in a
 * small script file. The fake also exports a call log, a reset and a count of live clips, which
 * show the order of host calls and whether clips were released. Expected samples are computed from
 * a formula over frame, channel and byte, so widening and seeking are checked bit by bit. One
 * loaded host serves the whole program, so its state has to be reset before each test.
 */
#include "input/AvisynthSource.h"

#include "core/StringUtils.h"
#include "tests/support/Files.h"
#include "tests/support/WaveTestSupport.h"
#include "tests/input/FakeLibrarySupport.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace fakelib;

namespace {

// The fake host, with its test controls looked up in the same loaded library.
struct FakeHost {
    FakeHost() : module({fakePath("libavisynth.so")})
    {
        // This is the same path that module was given, so the loader hands back the library
        // already in memory and the controls act on the state the source uses.
        platform::ModuleHandle dl = platform::loadModule(fakePath("libavisynth.so"));
        log = reinterpret_cast<const char* (*)()>(platform::moduleSymbol(dl, "fake_avs_log"));
        reset = reinterpret_cast<void (*)(const char*)>(platform::moduleSymbol(dl, "fake_avs_reset"));
        liveClips = reinterpret_cast<int (*)()>(platform::moduleSymbol(dl, "fake_avs_live_clips"));
    }
    AvisynthModule module;
    const char* (*log)() = nullptr;
    void (*reset)(const char* environmentError) = nullptr;
    int (*liveClips)() = nullptr;
};

FakeHost& host()
{
    // Loaded on first use and kept until the process exits. The log and any error set through
    // reset therefore carry over from one test to the next unless cleared.
    static FakeHost h;
    return h;
}

// Byte k of a sample (frame, channel) as the fake host makes it.
uint8_t patternByte(int64_t frame, int channel, unsigned k) { return uint8_t((frame * 31 + channel * 7 + k * 3 + 1) & 0xFF); }

class AvisynthSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host().module.loaded());
        ASSERT_TRUE(host().log && host().reset && host().liveClips);
        // A null argument means environments can be created again, undoing what ConstructionErrors
        // leaves behind.
        host().reset(nullptr);
    }
    // Sources local to a test body are destroyed before TearDown runs, so a count above zero here
    // means a clip was never released.
    void TearDown() override { EXPECT_EQ(host().liveClips(), 0) << "clips left unreleased"; }
    std::wstring script(const std::string& lines)
    {
        // The name is fixed, so each call overwrites the previous script. Build the source before
        // calling this again.
        const std::string path = m_dir.file("clip.avs");
        writeBytes(path, std::vector<uint8_t>(lines.begin(), lines.end()));
        return util::utf8ToWide(path);
    }
    static std::string constructionError(const std::wstring& path, AvisynthModule& module = host().module)
    {
        try {
            AvisynthSource src(path, module);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        // Reached only when construction succeeds. The text matches no expected message, so an
        // unexpected success shows up as a readable mismatch.
        return "(opened)";
    }
    ScratchDir m_dir;
};

TEST_F(AvisynthSourceTest, ConstructionErrors)
{
    struct Case {
        const char* script;
        const char* message;
    };
    for (const Case& c : {Case{"result=int\n", "Cannot get clip"},
                          Case{"result=video\n", "No audio in the clip"},
                          Case{"result=error\nerror=Script error: no such filter\n", "Script error: no such filter"},
                          Case{"sample_type=32\n", "Unsupported audio format in the clip"},
                          Case{"channels=0\n", "Unsupported audio format in the clip"}}) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(constructionError(script(c.script)), c.message);
    }
    // A named object is needed because constructionError takes the module by non-const reference.
    static AvisynthModule absent({"libno_such_script_host.so"});
    EXPECT_EQ(constructionError(script(""), absent), "Avisynth not loaded");
    // A lone surrogate stands for no byte of any file name.
    EXPECT_EQ(constructionError(L"/tmp/" + std::wstring(1, wchar_t(0xD800)) + L".avs"),
              "Unicode path is not available for avs");
    // This error stays set until the next reset, so it comes last in the test.
    host().reset("cannot initialise the host");
    EXPECT_EQ(constructionError(script("")), "cannot initialise the host");
}

TEST_F(AvisynthSourceTest, SampleTypesAndWidening)
{
    struct Case {
        int sampleType;
        unsigned bytes, bits, flags;
    };
    // The flags are Core Audio format bits: 20 is signed integer (4) plus aligned high (16), 12 is
    // signed integer plus packed (8), and 9 is float (1) plus packed. Types narrower than 32 bits
    // are aligned high because they sit at the top of a 4-byte slot, which is also why a frame of
    // 3 channels is 12 bytes for each type.
    for (const Case& c : {Case{1, 1, 8, 20}, Case{2, 2, 16, 20}, Case{4, 3, 24, 20}, Case{8, 4, 32, 12},
                          Case{16, 4, 32, 9}}) {
        SCOPED_TRACE(c.sampleType);
        AvisynthSource src(script("sample_type=" + std::to_string(c.sampleType) + "\nchannels=3\nrate=22050\n"),
                           host().module);
        const AudioStreamBasicDescription& asbd = src.getSampleFormat();
        EXPECT_EQ(asbd.mSampleRate, 22050.0);
        EXPECT_EQ(asbd.mChannelsPerFrame, 3u);
        EXPECT_EQ(asbd.mBytesPerFrame, 12u);
        EXPECT_EQ(asbd.mBitsPerChannel, c.bits);
        EXPECT_EQ(asbd.mFormatFlags, c.flags);
        EXPECT_EQ(src.getChannels(), nullptr);
        std::vector<uint32_t> buf(2 * 3);
        ASSERT_EQ(src.readSamples(buf.data(), 2), 2u);
        for (int64_t f = 0; f < 2; ++f) {
            for (int ch = 0; ch < 3; ++ch) {
                uint32_t expected = 0;
                // Source bytes are little-endian and land in the top of the 32-bit word, with
                // zeros below. For 16-bit audio, frame 1, channel 2 has bytes 0x2E and 0x31,
                // shifted by 16 and 24 to give 0x312E0000.
                for (unsigned k = 0; k < c.bytes; ++k)
                    expected |= uint32_t(patternByte(f, ch, k)) << (8 * (4 - c.bytes + k));
                // Eight-bit audio is unsigned, and flipping the top bit makes it signed: byte 0x01
                // becomes 0x81000000.
                if (c.sampleType == 1)
                    expected ^= 0x80000000u;
                EXPECT_EQ(buf[size_t(f * 3 + ch)], expected) << "frame " << f << " channel " << ch;
            }
        }
    }
}

TEST_F(AvisynthSourceTest, UnsignedEightBitSilenceIsZero)
{
    AvisynthSource src(script("sample_type=1\nchannels=2\nfill=128\n"), host().module);
    // The buffer starts with a non-zero pattern so that samples left unwritten cannot pass for
    // silence. A fill of 128 is the unsigned midpoint: 0x80000000 with its top bit flipped is 0.
    std::vector<uint32_t> buf(8, 0xDEADBEEF);
    ASSERT_EQ(src.readSamples(buf.data(), 4), 4u);
    EXPECT_EQ(buf, std::vector<uint32_t>(8, 0u));
}

TEST_F(AvisynthSourceTest, MultithreadedHostsGetTheDistributor)
{
    struct Case {
        const char* mode;
        bool distributed;
    };
    for (const Case& c : {Case{"2", true}, Case{"4", true}, Case{"0", false}, Case{"5", false}, Case{"none", false}}) {
        SCOPED_TRACE(c.mode);
        // Empties the log of the previous case, since the whole log is compared below.
        host().reset(nullptr);
        {
            // The inner scope destroys the source before the log is read, so the release and
            // delete calls are in it.
            AvisynthSource src(script(std::string("mtmode=") + c.mode + "\n"), host().module);
            EXPECT_EQ(src.length(), 1000u);
        }
        const std::string expected = std::string("create 2;Import;GetMTMode;") + (c.distributed ? "Distributor;" : "") +
                                     "release_clip;delete;";
        EXPECT_EQ(host().log(), expected); // the clip goes before the environment
    }
}

TEST_F(AvisynthSourceTest, ReadingAndSeeking)
{
    AvisynthSource src(script("length=1000\nchannels=1\n"), host().module);
    EXPECT_TRUE(src.isSeekable());
    std::vector<uint32_t> buf(600);
    EXPECT_EQ(src.readSamples(buf.data(), 600), 600u);
    // A read across the end is cut short: 1000 - 600 leaves 400 frames. The next read returns 0
    // and does not throw.
    EXPECT_EQ(src.readSamples(buf.data(), 600), 400u);
    EXPECT_EQ(src.getPosition(), 1000u);
    EXPECT_EQ(src.readSamples(buf.data(), 600), 0u);

    src.seekTo(10);
    EXPECT_EQ(src.getPosition(), 10u);
    ASSERT_EQ(src.readSamples(buf.data(), 2), 2u);
    // The second frame read is frame 11, whose 16-bit pattern bytes are 0x56 and 0x59, so the word
    // is 0x59560000.
    EXPECT_EQ(buf[1], uint32_t(patternByte(11, 0, 0)) << 16 | uint32_t(patternByte(11, 0, 1)) << 24);
    EXPECT_NE(std::string(host().log()).find("get_audio 10 2;"), std::string::npos);

    // Seeking past the end is accepted, and the read that follows finds nothing.
    src.seekTo(5000);
    EXPECT_EQ(src.readSamples(buf.data(), 600), 0u);
}

TEST_F(AvisynthSourceTest, FailedFetchIsAnError)
{
    AvisynthSource src(script("audio_fails=1\n"), host().module);
    std::vector<uint32_t> buf(20);
    // The source opens normally, so a failed fetch first shows when samples are read. It must
    // throw, as a count of 0 would look like the end of the clip.
    EXPECT_THROW(src.readSamples(buf.data(), 10), std::runtime_error);
}

} // namespace

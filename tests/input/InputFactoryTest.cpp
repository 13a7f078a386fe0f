/*
 * Tests how the input factory picks a reader for a path, when it reuses an open source, and which
 * error text comes out on failure. The factory is one object for the whole process, with a cache
 * and a raw-input setting, so the fixture resets both around each test. Paths are built as UTF-8
 * and widened for open. Standard input is tested by putting a pipe in place of descriptor 0 for
 * the length of one call.
 */
#include "input/InputFactory.h"

#include "core/RawSource.h"
#include "core/StringUtils.h"
#include "core/WaveSource.h"
#include "tests/support/Files.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace testsupport;

namespace {

std::wstring wide(const std::string& s) { return util::utf8ToWide(s); }

// Resetting before and after a test keeps cached sources and raw mode from leaking in either
// direction, including to tests outside this fixture.
class InputFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        InputFactory& f = InputFactory::instance();
        f.clearCache();
        f.configure({}, false, false);
    }
    // Returns an empty string when sox is missing, so callers have to check before they use the
    // path.
    std::string makeWav(const std::string& name, const char* soxArgs = "-r 48000 -c 2 -b 24")
    {
        const std::string path = m_dir.file(name);
        if (!haveTool("sox"))
            return {};
        EXPECT_EQ(run(std::string("sox -n ") + soxArgs + " " + quote(path) +
                      " synth 0.1 sine 1000"),
                  0);
        return path;
    }
    // Returns the text of a runtime_error, or a marker if the input opened; other exception types
    // pass through to the test.
    std::string openError(const std::string& path)
    {
        try {
            InputFactory::instance().open(wide(path).c_str());
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(opened)";
    }
    ScratchDir m_dir;
};

TEST_F(InputFactoryTest, OpensWaveOncePerPath)
{
    const std::string path = makeWav("tone.wav");
    if (path.empty())
        GTEST_SKIP() << "sox not installed";
    InputFactory& f = InputFactory::instance();
    auto a = f.open(wide(path).c_str());
    ASSERT_NE(dynamic_cast<WaveSource*>(a.get()), nullptr);
    EXPECT_EQ(a->getSampleFormat().mSampleRate, 48000);
    EXPECT_EQ(a->getSampleFormat().mBitsPerChannel, 24u);
    // 0.1 s at 48000 Hz.
    EXPECT_EQ(a->length(), 4800u);

    std::vector<int32_t> buf(200);
    // Moves the position away from 0, so that the second open can show it got the same object and
    // not a fresh one.
    a->readSamples(buf.data(), 100);
    std::filesystem::remove(path); // a cache hit must not go to the file system
    auto b = f.open(wide(path).c_str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->getPosition(), 100u); // the very object, where it was left

    // Another spelling of the same file is another key.
    const std::string other = makeWav("other.wav");
    const std::string dotted = std::filesystem::path(other).parent_path().string() + "/./other.wav";
    EXPECT_NE(f.open(wide(other).c_str()), f.open(wide(dotted).c_str()));
    // The entries are tone.wav, still cached though its file is gone, and the two spellings of
    // other.wav.
    EXPECT_EQ(f.cachedSources(), 3u);
}

TEST_F(InputFactoryTest, RawModeReadsEveryInputAsRawPcmEvenScripts)
{
    const std::string path = m_dir.file("capture.AVS");
    // Twelve bytes at 4 bytes per frame make three stereo frames of 16-bit little-endian samples.
    writeBytes(path, std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0});
    InputFactory& f = InputFactory::instance();
    f.configure({8000, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 4, 1, 4, 2, 16, 0},
                true, false);
    auto src = f.open(wide(path).c_str());
    ASSERT_NE(dynamic_cast<RawSource*>(src.get()), nullptr);
    EXPECT_EQ(src->length(), 3u);
    std::vector<int32_t> buf(6);
    ASSERT_EQ(src->readSamples(buf.data(), 3), 3u);
    // Samples are moved to the top of the 32-bit container: the bytes 1, 0 are the value 1 and
    // come out as 65536.
    EXPECT_EQ(buf, (std::vector<int32_t>{1 << 16, 2 << 16, 3 << 16, 4 << 16, 5 << 16, 6 << 16}));
    // In raw mode the script extension has no special meaning, so the source is cached like
    // others.
    EXPECT_EQ(f.open(wide(path).c_str()), src);
}

TEST_F(InputFactoryTest, ScriptsAreNeitherProbedNorCached)
{
    const std::string path = m_dir.file("clip.Avs");
    // The type has to be named for sox, which cannot derive it from this extension.
    const std::string wav = makeWav("clip.Avs", "-t wav -r 8000 -c 1 -b 16"); // WAV bytes: the extension decides
    if (wav.empty())
        writeBytes(path, {'R', 'I', 'F', 'F'});
    const std::string first = openError(path);
    EXPECT_NE(first, "(opened)");
    // The second attempt must fail in the same way, and neither may leave an entry behind.
    EXPECT_EQ(openError(path), first);
    EXPECT_EQ(InputFactory::instance().cachedSources(), 0u);
}

TEST_F(InputFactoryTest, FailuresGiveTheOpenErrorOrTheFormatError)
{
    const std::string missing = m_dir.file("missing.wav");
    const std::string openText = openError(missing);
    // A file that cannot be opened is reported by name and must not be described as a format
    // problem.
    EXPECT_NE(openText.find("missing.wav"), std::string::npos) << openText;
    EXPECT_EQ(openText.find("Not available input file format"), std::string::npos);

    // A damaged header: the WAV reader's own message is not what the user sees.
    std::string damaged = makeWav("damaged.wav");
    if (damaged.empty())
        damaged = m_dir.file("damaged.wav");
    std::vector<uint8_t> bytes = readBytes(damaged);
    // Guarantees that the byte patched below exists even if the file was short or empty.
    bytes.resize(std::max<size_t>(bytes.size(), 64));
    // Byte 8 is the first letter of "WAVE", after "RIFF" and the 4-byte size.
    bytes[8] = 'X';
    writeBytes(damaged, bytes);
    const std::string formatText = openError(damaged);
    // The refusal names the input, so a batch tells which of its inputs failed.
    EXPECT_EQ(formatText.rfind(damaged + ": Not available input file format", 0), 0u) << formatText;
    EXPECT_EQ(InputFactory::instance().cachedSources(), 0u);
}

// Runs open("-") with standard input replaced by the output of a shell command.
std::string openStdinFrom(const std::string& command, std::shared_ptr<ISeekableSource>* out)
{
    FILE* pipe = popen(command.c_str(), "r");
    // The duplicate keeps the real standard input reachable, since dup2 closes descriptor 0 before
    // reusing it.
    const int saved = dup(0);
    dup2(fileno(pipe), 0);
    std::string result = "(opened)";
    try {
        *out = InputFactory::instance().open(L"-");
    } catch (const std::runtime_error& e) {
        result = e.what();
    }
    // The source reads from the pipe, so it must be drained before descriptor 0 is put back. The
    // caller has to pass an empty pointer, or a failed open would leave an older source to be read
    // here.
    if (*out) {
        std::vector<int32_t> buf(4096 * 2);
        while ((*out)->readSamples(buf.data(), 4096) > 0) {
        }
    }
    // Restored on success and on failure alike, because the handler above turns a runtime_error
    // into text.
    dup2(saved, 0);
    close(saved);
    pclose(pipe);
    return result;
}

TEST_F(InputFactoryTest, PipedInputCanOnlyBeWave)
{
    const std::string wav = makeWav("piped.wav", "-r 44100 -c 1 -b 16");
    if (wav.empty())
        GTEST_SKIP() << "sox not installed";
    std::shared_ptr<ISeekableSource> src;
    EXPECT_EQ(openStdinFrom("cat " + quote(wav), &src), "(opened)");
    ASSERT_NE(dynamic_cast<WaveSource*>(src.get()), nullptr);
    EXPECT_FALSE(src->isSeekable());
    // The helper has read the source to its end: 0.1 s at 44100 Hz.
    EXPECT_EQ(src->getPosition(), 4410u);

    // Both opens use the name "-", so the cache is cleared and the old source dropped to make the
    // second one start afresh.
    InputFactory::instance().clearCache();
    src.reset();
    const std::string flac = m_dir.file("piped.flac");
    ASSERT_EQ(run("sox " + quote(wav) + " " + quote(flac)), 0);
    EXPECT_EQ(openStdinFrom("cat " + quote(flac), &src), "-: Not available input file format");
}

} // namespace

/*
 * Encodes a short noise WAV with the command-line tools, then opens the results through
 * InputFactory to see which reader claims each format and how damaged files fare. The tests need
 * both the encoders and the installed decoder libraries, and skip when a library is absent. Each
 * one starts and ends with an empty factory cache.
 */
#include "input/FLACSource.h"
#include "input/InputFactory.h"
#include "input/LibSndfileSource.h"
#include "input/WavpackSource.h"

#include "core/StringUtils.h"
#include "tests/input/DecoderTestSupport.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dectest;
using namespace testsupport;

namespace {

class DecoderProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOLS("ffmpeg", "flac", "wavpack");
        if (!FLACModule::instance().loaded() || !WavpackModule::instance().loaded() ||
            !LibSndfileModule::instance().loaded())
            GTEST_SKIP() << "a decoder library is not installed";
        InputFactory::instance().clearCache();
        m_wav = makeNoise(m_dir, "in.wav", 44100, 2, "s16", 0.5);
    }
    // Runs before m_dir is destroyed, so the cache is emptied while the files it was filled from
    // still exist.
    void TearDown() override { InputFactory::instance().clearCache(); }
    std::string make(const std::string& name, const std::string& command)
    {
        const std::string out = m_dir.file(name);
        // The output path is appended last, so a command has to end where its tool expects that
        // path, such as after "-o".
        EXPECT_EQ(run(command + " " + quote(out)), 0) << command;
        return out;
    }
    std::shared_ptr<ISeekableSource> open(const std::string& path)
    {
        return InputFactory::instance().open(util::utf8ToWide(path).c_str());
    }
    ScratchDir m_dir;
    std::string m_wav;
};

TEST_F(DecoderProbeTest, EachFormatReachesItsReader)
{
    const std::string in = quote(m_wav);
    // With -nostdin and -y, ffmpeg neither waits for input nor asks before overwriting.
    const std::string ff = "ffmpeg -nostdin -loglevel error -y -i " + in;
    struct Case {
        std::string path;
        std::function<bool(ISeekableSource*)> isExpected;
    };
    auto flac = [](ISeekableSource* s) { return dynamic_cast<FLACSource*>(s) != nullptr; };
    auto wavpack = [](ISeekableSource* s) { return dynamic_cast<WavpackSource*>(s) != nullptr; };
    auto sndfile = [](ISeekableSource* s) { return dynamic_cast<LibSndfileSource*>(s) != nullptr; };
    // The a.oga and v.ogg files share the Ogg container but go to different readers, so the codec
    // inside has to decide.
    const Case cases[] = {
        {make("a.flac", "flac -s -f " + in + " -o"), flac},
        {make("a.oga", "flac -s -f --ogg " + in + " -o"), flac},
        {make("named.bin", "flac -s -f " + in + " -o"), flac}, // probed by content, not by name
        {make("a.wv", "wavpack -q -y " + in + " -o"), wavpack},
        {make("v.ogg", ff + " -c:a libvorbis"), sndfile},
        {make("o.opus", ff + " -c:a libopus"), sndfile},
        {make("s.au", ff + " -c:a pcm_s16be"), sndfile},
    };
    for (const Case& c : cases) {
        auto source = open(c.path);
        EXPECT_TRUE(c.isExpected(source.get())) << c.path;
        // Decoding some samples shows that the chosen reader can use the file, not just recognise
        // it.
        EXPECT_GT(readAll<int32_t>(*source).size(), 0u) << c.path;
    }
}

// Truncated and damaged copies give an error or a shorter stream, never a crash or a hang.
TEST_F(DecoderProbeTest, CutAndDamagedFilesAreHandled)
{
    const std::string in = quote(m_wav);
    const std::vector<std::string> files = {
        make("a.flac", "flac -s -f " + in + " -o"),
        make("a.oga", "flac -s -f --ogg " + in + " -o"),
        make("a.wv", "wavpack -q -y " + in + " -o"),
        // No cut Ogg Vorbis here: the installed libsndfile leaks its Vorbis state when the
        // headers are broken, which the leak checker of the sanitizer build would report.
    };
    for (const std::string& file : files) {
        const std::vector<uint8_t> bytes = readBytes(file);
        const std::string ext = file.substr(file.rfind('.'));
        // The cuts run from a bare file start to a nearly whole file. Each encoded file must be at
        // least 100 bytes long, or the copy below would read past its end.
        for (size_t keep : {size_t(40), size_t(100), bytes.size() / 3, bytes.size() - 7}) {
            for (bool damage : {false, true}) {
                std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + long(keep));
                // Damage starts at byte 44 and hits every 97th byte after it. A 100-byte copy has
                // only byte 44 changed, and a 40-byte copy is left as it was.
                if (damage)
                    for (size_t i = 44; i < copy.size(); i += 97)
                        copy[i] ^= 0xA5;
                // Size and damage are both in the name, as in cut100d.flac, so each variant has
                // its own path.
                const std::string path = m_dir.file("cut" + std::to_string(keep) + (damage ? "d" : "") + ext);
                writeBytes(path, copy);
                SCOPED_TRACE(path);
                try {
                    auto source = open(path);
                    const size_t samples = readAll<int32_t>(*source, 512).size();
                    // The source is half a second at 44100 Hz, or 22050 stereo frames. The limit
                    // allows 4608 extra frames, 53316 samples in total, so a damaged file cannot
                    // decode to endless output. A failed EXPECT does not throw by default, so the
                    // catch below does not hide it.
                    EXPECT_LE(samples, 2u * 22050 + 2 * 4608);
                } catch (const std::exception&) {
                    // refused, or a decoding failure reported as an error
                }
            }
        }
    }
}

} // namespace

/*
 * Runs generated pictures through resizeArtwork and judges the bytes it returns with ffmpeg and
 * ffprobe rather than with the resizer's own decoder. The fixture's helpers pass data through
 * files in one scratch folder: image() makes an input, and probe() and channelRange() write bytes
 * back to disk to measure them. The tests cover when a picture is resized, its resulting size and
 * colour, and that a failure leaves the output vector as it was. The last test checks the error
 * texts of checkHResult directly and needs neither the folder nor the tools.
 */
#include "metadata/ArtworkResizer.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The helpers are static and share s_dir, with fixed names for their working files. A later call
// overwrites an earlier one's files, so results are returned by value and no test relies on a file
// left behind.
class ArtworkResizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps test programs running at the same time out of each other's folder.
        s_dir = fs::temp_directory_path() / ("lorv-artwork-" + std::to_string(::getpid()));
        fs::create_directories(s_dir);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }
    void SetUp() override
    {
        REQUIRE_TOOLS("ffmpeg", "ffprobe");
    }

    // One frame of ffmpeg's test pattern (or another lavfi source) in the format the name says.
    static std::vector<uint8_t> image(const std::string& name, const std::string& source, const std::string& options = "")
    {
        // ffmpeg picks the format from the extension, so "tall.jpg" and "wide.png" need no further
        // options.
        fs::path path = s_dir / name;
        std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source + "' -frames:v 1 " + options + " '" + path.string() + "'";
        // An empty vector reports the failure, so callers assert that the input is not empty
        // before they use it.
        if (std::system(command.c_str()) != 0)
            return {};
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // ffprobe's view of bytes: "codec widthxheight".
    static std::string probe(const std::vector<uint8_t>& bytes)
    {
        fs::path path = s_dir / "probe.bin";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before ffprobe opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // With p=0 the section name is left out, so the line reads like "mjpeg,625,500". If
        // ffprobe cannot read the bytes, the result names no codec and the comparison fails.
        std::string command = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" + path.string() + "'";
        std::string result;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, pipe))
                result += line;
            ::pclose(pipe);
        }
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
            result.pop_back();
        return result;
    }
    // The smallest and largest value of each colour channel, as ffmpeg decodes the bytes.
    struct Range {
        // The bounds start reversed so that the first pixel sets both. After a failed decode they
        // stay at 255 and 0, which no real picture can give.
        int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
    };
    static Range channelRange(const std::vector<uint8_t>& bytes)
    {
        fs::path path = s_dir / "range.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::string raw = (s_dir / "range.raw").string();
        std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + path.string() + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'";
        Range range;
        if (std::system(command.c_str()) != 0)
            return range;
        std::ifstream in(raw, std::ios::binary);
        std::vector<uint8_t> pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // rgb24 has three bytes per pixel and the raw file has no header or row padding, so i % 3
        // is the channel: 0 red, 1 green, 2 blue.
        for (size_t i = 0; i < pixels.size(); ++i) {
            range.low[i % 3] = std::min<int>(range.low[i % 3], pixels[i]);
            range.high[i % 3] = std::max<int>(range.high[i % 3], pixels[i]);
        }
        return range;
    }
    static fs::path s_dir;
};

fs::path ArtworkResizerTest::s_dir;

// Must match the call's text in the resizer character for character, because the error message
// begins with it.
const std::string kDecoderStep = "factory->CreateDecoderFromStream(stream, 0, WICDecodeMetadataCacheOnDemand, &decoder)";

// The shorter side decides and is brought down to the limit: 1000x800 at 500 scales by 500 / 800
// to 625x500. 501x500 stays as it is because 500 does not exceed 500. For 640x480 at 100, the
// width of 133.33 is truncated to 133.
TEST_F(ArtworkResizerTest, ShrinksOnlyImagesWhoseBothSidesExceedTheLimit)
{
    struct Case {
        const char* name;
        const char* size;
        uint32_t limit;
        const char* expected; // ffprobe's view of the output; "" = bytes unchanged
    } cases[] = {
        {"wide.png", "1000x800", 500, "mjpeg,625,500"},
        {"tall.jpg", "800x1000", 500, "mjpeg,500,625"},
        {"narrow.png", "1000x400", 500, ""},
        {"square.png", "500x500", 500, ""},
        {"exact.jpg", "501x500", 500, ""},
        // 300 / 562 * 562 falls just below 300 in double precision and is truncated.
        {"truncated.png", "562x562", 300, "mjpeg,299,299"},
        {"anim.gif", "640x480", 100, "mjpeg,133,100"},
        {"cover.bmp", "1000x800", 500, "mjpeg,625,500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> input = image(c.name, std::string("testsrc=size=") + c.size);
        ASSERT_FALSE(input.empty());
        // Starting from a copy of the input makes "left unchanged" visible: the vector must still
        // equal the input afterwards.
        std::vector<uint8_t> output = input;
        resizeArtwork(input.data(), input.size(), c.limit, output);
        if (*c.expected == '\0') {
            EXPECT_TRUE(output == input);
        } else {
            EXPECT_EQ(probe(output), c.expected);
            // Stops the test before the two index reads below if the output is too short. FF D8 is
            // the marker that opens every JPEG, whatever format went in.
            ASSERT_GE(output.size(), 3u);
            EXPECT_EQ(output[0], 0xFF);
            EXPECT_EQ(output[1], 0xD8);
        }
    }
}

TEST_F(ArtworkResizerTest, WorksInPlaceAndKeepsAUniformColour)
{
    std::vector<uint8_t> artwork = image("uniform.png", "color=c=0x3366cc:size=900x700");
    ASSERT_FALSE(artwork.empty());
    // The input pointer aims into the very vector that receives the result, so the resizer must
    // finish reading before it replaces the contents.
    resizeArtwork(artwork.data(), artwork.size(), 350, artwork);
    EXPECT_EQ(probe(artwork), "mjpeg,450,350");
    // The picture is generated again because the resize has overwritten artwork.
    Range before = channelRange(image("uniform.png", "color=c=0x3366cc:size=900x700"));
    Range after = channelRange(artwork);
    for (int c = 0; c < 3; ++c) {
        // Confirms that the source really has one colour, so any spread in the result comes from
        // scaling or JPEG coding; two steps either way are allowed for that.
        ASSERT_EQ(before.low[c], before.high[c]);
        EXPECT_GE(after.low[c], before.low[c] - 2) << "channel " << c;
        EXPECT_LE(after.high[c], before.high[c] + 2) << "channel " << c;
    }
}

TEST_F(ArtworkResizerTest, FailuresNameTheStepAndLeaveTheOutputAlone)
{
    std::vector<uint8_t> jpeg = image("cut.jpg", "testsrc=size=640x480", "-q:v 3");
    ASSERT_FALSE(jpeg.empty());
    // Half the file keeps the header, so the size can still be read, but part of the pixel data is
    // gone. At limit 640 nothing is resized; at 100 the scaler asks for pixels while the frame is
    // written, so the error appears at that step.
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
    std::vector<uint8_t> notAnImage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t limit;
        std::string step; // "" = no error, output unchanged
    } cases[] = {
        {"not an image", notAnImage, 100, kDecoderStep},
        {"empty", {}, 100, kDecoderStep},
        {"truncated header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 4), 100, kDecoderStep},
        // Left alone: the broken pixels are never decoded.
        {"cut jpeg under the limit", cut, 640, ""},
        {"cut jpeg over the limit", cut, 100, "sink->WriteSource(scaler, 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> output = {1, 2, 3};
        try {
            resizeArtwork(c.bytes.data(), c.bytes.size(), c.limit, output);
            // Reached only when nothing was thrown, so a case that names a step fails here.
            EXPECT_EQ(c.step, "");
        } catch (const std::runtime_error& e) {
            EXPECT_NE(c.step, "");
            // rfind from position 0 is a prefix test: the message must start with the failed call,
            // and the next check wants some text after the two characters of ": ".
            EXPECT_EQ(std::string(e.what()).rfind(c.step + ": ", 0), 0u) << e.what();
            EXPECT_GT(std::string(e.what()).size(), c.step.size() + 2) << e.what();
        }
        EXPECT_EQ(output, (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(CheckHResultTest, NegativeCodesThrowWithTheCallText)
{
    // Zero and positive codes both count as success; only negative ones throw.
    EXPECT_NO_THROW(checkHResult(0, "call()"));
    EXPECT_NO_THROW(checkHResult(1, "call()"));
    auto message = [](int32_t status) {
        try {
            checkHResult(status, "stream->Read(&vec[0], vec.size(), &nread)");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Both values have the top bit set and so are negative as int32_t. A code with a known text
    // puts it after the call; one without is printed in lower-case hex before the call.
    EXPECT_EQ(message(int32_t(0x88982F50)), "stream->Read(&vec[0], vec.size(), &nread): No image decoder recognises the data.");
    EXPECT_EQ(message(int32_t(0x8BADF00D)), "8badf00d: stream->Read(&vec[0], vec.size(), &nread)");
}

} // namespace

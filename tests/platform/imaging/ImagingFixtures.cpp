/*
 * Makes test pictures and reference pixels by running the ffmpeg tools through the shell, with
 * files in a per-process folder as the go-between. Failures come back as empty results instead of
 * exceptions, so callers check for them. Names, sources and paths are put in single quotes in the
 * commands and must not contain one themselves.
 */
#include "ImagingFixtures.h"
#include "tests/support/Shell.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace imaging_test {

// The folder is made on the first call and its path kept in a static. The process id in the name
// keeps test programs that run side by side apart.
std::string scratchFolder()
{
    static const std::string folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("lorv-imaging-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        // Builds the path again because the static string is finished after this registration and
        // is therefore destroyed before the handler runs. The error_code overload reports a failed
        // removal without throwing, as an exception leaving an exit handler would end the process.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("lorv-imaging-" + std::to_string(::getpid())), ignored);
        });
        return path.string();
    }();
    return folder;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    // A file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The temporary stream closes at the end of this statement, so another program can read the
    // file straight afterwards.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::vector<uint8_t> makeImage(const std::string& name, const std::string& source, const std::string& options)
{
    std::string path = scratchFolder() + "/" + name;
    if (!run("ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source + "' -frames:v 1 " + options + " '" + path + "'"))
        return {};
    return readFile(path);
}

std::vector<uint8_t> ffmpegPixels(const std::string& path, const std::string& pixelFormat)
{
    // rgb.png decoded as rgb24 goes to rgb.png.rgb24.raw, so different pixel formats of one
    // picture do not overwrite each other.
    std::string raw = path + "." + pixelFormat + ".raw";
    if (!run("ffmpeg -nostdin -loglevel error -y -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt " + pixelFormat + " '" + raw + "'"))
        return {};
    return readFile(raw);
}

Probe ffprobe(const std::string& path)
{
    Probe probe;
    std::string command = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of default=nw=1 '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return probe;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // rfind with position 0 tests for a prefix. For the codec, "codec_name=mjpeg" has its last
        // character at 15, and 15 - 10 gives the length 5 without the line end.
        if (text.rfind("width=", 0) == 0)
            probe.width = std::atoi(text.c_str() + 6);
        else if (text.rfind("height=", 0) == 0)
            probe.height = std::atoi(text.c_str() + 7);
        else if (text.rfind("codec_name=", 0) == 0)
            probe.codec = text.substr(11, text.find_last_not_of("\r\n") - 10);
    }
    ::pclose(pipe);
    return probe;
}

// Samples are interleaved, so stepping by channels stays on one channel: {255, 0, 10, 0, 255, 20}
// with 3 channels gives 15 for channel 2. channels must not be 0, or the loop would not advance;
// no samples give 0.
double mean(const std::vector<uint8_t>& samples, uint32_t channels, uint32_t channel)
{
    double sum = 0;
    size_t count = 0;
    for (size_t i = channel; i < samples.size(); i += channels, ++count)
        sum += samples[i];
    return count ? sum / double(count) : 0;
}

} // namespace imaging_test

// Cuesheets: text decoding, tokens and commands, then the tracks built as for a sheet embedded
// in an input (every piece cut from one small WAV file), their tags and output names.
#include "core/Options.h"
#include "metadata/CueSheet.h"
#include "tests/fuzz/TextInput.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One second of 44.1 kHz stereo silence, written once.
std::wstring g_audio;

void writeSilence()
{
    std::string name = (std::filesystem::temp_directory_path() / "lorv-fuzz-cue-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0)
        std::abort();
    const uint32_t frames = 44100, bytes = frames * 4;
    std::vector<uint8_t> header = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                   16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0,
                                   'd', 'a', 't', 'a', 0, 0, 0, 0};
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; k++)
            header[at + k] = uint8_t(v >> (8 * k));
    };
    put32(4, 36 + bytes);
    put32(40, bytes);
    std::vector<uint8_t> file = header;
    file.resize(header.size() + bytes);
    if (::write(fd, file.data(), file.size()) != ssize_t(file.size()))
        std::abort();
    ::close(fd);
    static std::string path = name;
    std::atexit([] { ::unlink(path.c_str()); });
    g_audio = std::wstring(path.begin(), path.end());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    writeSilence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<std::wstring> text = fuzz::loadText(data, size);
    if (!text)
        return 0;
    std::wstringbuf buffer(*text);
    Options options;
    std::vector<InputTrack> tracks;
    try {
        loadCueSheet(options, &buffer, true, g_audio, tracks);
        for (InputTrack& track : tracks)
            fuzz::drain(*track.source, 4096);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

// A stand-in for the script host's library, for tests. "Import" does not evaluate scripts: it
// reads a file of key=value lines that says what the script would give, and makes the audio up
// from a byte pattern:
//   result=clip|int|video|error   what Import returns (default clip)
//   error=text                     the error text of result=error
//   sample_type=N rate=N channels=N length=N   the clip's audio
//   fill=N                         every sample byte N instead of the pattern
//   mtmode=N|none                  what GetMTMode answers (none: an error value; default 0)
//   audio_fails=1                  avs_get_audio reports a failure
// Byte k of frame f, channel c, of the audio is (f * 31 + c * 7 + k * 3 + 1) & 0xFF.
// Every call is appended to a log that tests read through fake_avs_log.
#include "input/AvisynthInterface.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace avs {
struct ScriptEnvironment {
    std::string error;
};
struct Clip {
    VideoInfo info{};
    unsigned bytesPerSample = 0;
    int fill = -1;
    bool audioFails = false;
    int references = 1;
};
} // namespace avs

namespace {

std::string g_log;
std::string g_environmentError;
std::string g_errorText;
std::string g_mtMode = "0";
int g_liveClips = 0;

void log(const std::string& entry) { g_log += entry + ";"; }

avs::Value clipValue(avs::Clip* clip)
{
    avs::Value v{};
    v.type = 'c';
    v.d.clip = clip;
    return v;
}

avs::Value errorValue(const std::string& text)
{
    g_errorText = text;
    avs::Value v{};
    v.type = 'e';
    v.d.string = g_errorText.c_str();
    return v;
}

unsigned bytesFor(int sampleType)
{
    switch (sampleType) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    default: return 4;
    }
}

avs::Value import(const char* path)
{
    std::map<std::string, std::string> keys{{"result", "clip"}, {"sample_type", "2"}, {"rate", "44100"},
                                            {"channels", "2"}, {"length", "1000"}, {"mtmode", "0"}};
    std::ifstream in(path);
    if (!in)
        return errorValue(std::string("Import: couldn't open \"") + path + "\"");
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    g_mtMode = keys["mtmode"];
    const std::string& result = keys["result"];
    if (result == "error")
        return errorValue(keys["error"]);
    if (result == "int") {
        avs::Value v{};
        v.type = 'i';
        v.d.integer = 42;
        return v;
    }
    auto* clip = new avs::Clip;
    ++g_liveClips;
    clip->info.width = 64;
    clip->info.height = 48;
    if (result != "video") {
        clip->info.audio_samples_per_second = std::atoi(keys["rate"].c_str());
        clip->info.sample_type = std::atoi(keys["sample_type"].c_str());
        clip->info.nchannels = std::atoi(keys["channels"].c_str());
        clip->info.num_audio_samples = std::atoll(keys["length"].c_str());
    }
    clip->bytesPerSample = bytesFor(clip->info.sample_type);
    if (keys.count("fill"))
        clip->fill = std::atoi(keys["fill"].c_str());
    clip->audioFails = keys["audio_fails"] == "1";
    return clipValue(clip);
}

void release(avs::Clip* clip)
{
    if (--clip->references == 0) {
        --g_liveClips;
        delete clip;
    }
}

} // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT avs::ScriptEnvironment* avs_create_script_environment(int version)
{
    log("create " + std::to_string(version));
    return new avs::ScriptEnvironment{g_environmentError};
}

FAKE_EXPORT void avs_delete_script_environment(avs::ScriptEnvironment* env)
{
    log("delete");
    delete env;
}

FAKE_EXPORT const char* avs_get_error(avs::ScriptEnvironment* env)
{
    return env->error.empty() ? nullptr : env->error.c_str();
}

FAKE_EXPORT avs::Value avs_invoke(avs::ScriptEnvironment*, const char* name, avs::Value args, const char**)
{
    const std::string function(name);
    log(function);
    if (function == "Import" && args.type == 's')
        return import(args.d.string);
    if (function == "GetMTMode" && args.type == 'b') {
        if (g_mtMode == "none")
            return errorValue("There is no function named 'GetMTMode'.");
        avs::Value v{};
        v.type = 'i';
        v.d.integer = std::atoi(g_mtMode.c_str());
        return v;
    }
    if (function == "Distributor" && args.type == 'c') {
        auto* clip = static_cast<avs::Clip*>(args.d.clip);
        ++clip->references;
        return clipValue(clip);
    }
    return errorValue("There is no function named '" + function + "'.");
}

FAKE_EXPORT void avs_release_value(avs::Value value)
{
    if (value.type == 'c')
        release(static_cast<avs::Clip*>(value.d.clip));
}

FAKE_EXPORT avs::Clip* avs_take_clip(avs::Value value, avs::ScriptEnvironment*)
{
    auto* clip = static_cast<avs::Clip*>(value.d.clip);
    ++clip->references;
    return clip;
}

FAKE_EXPORT void avs_release_clip(avs::Clip* clip)
{
    log("release_clip");
    release(clip);
}

FAKE_EXPORT const avs::VideoInfo* avs_get_video_info(avs::Clip* clip) { return &clip->info; }

FAKE_EXPORT int avs_get_audio(avs::Clip* clip, void* buf, int64_t start, int64_t count)
{
    log("get_audio " + std::to_string(start) + " " + std::to_string(count));
    if (clip->audioFails)
        return -1;
    auto* out = static_cast<unsigned char*>(buf);
    const int channels = clip->info.nchannels;
    for (int64_t f = start; f < start + count; ++f)
        for (int c = 0; c < channels; ++c)
            for (unsigned k = 0; k < clip->bytesPerSample; ++k)
                *out++ = (unsigned char)(clip->fill >= 0 ? clip->fill : (f * 31 + c * 7 + k * 3 + 1) & 0xFF);
    return 0;
}

// Test controls.
FAKE_EXPORT const char* fake_avs_log() { return g_log.c_str(); }
FAKE_EXPORT void fake_avs_reset(const char* environmentError)
{
    g_log.clear();
    g_environmentError = environmentError ? environmentError : "";
}
FAKE_EXPORT int fake_avs_live_clips() { return g_liveClips; }

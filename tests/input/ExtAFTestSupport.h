// Files for the toolbox-file source tests, made by ffmpeg from one generated signal, and the
// toolbox of the build tree on the library search path.
#pragma once

#include "input/ExtAFSource.h"
#include "platform/system/LibrarySearchPath.h"
#include "tests/core/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace extaftest {

inline void useBuildToolbox()
{
    static const bool done = [] {
        platform::setLibrarySearchPath({LORV_BUILD_DIR "/QTfiles"});
        return true;
    }();
    (void)done;
}

// A folder shared by the tests of one process, with each file made once.
class Fixtures {
public:
    static Fixtures& instance()
    {
        static Fixtures f;
        return f;
    }
    // The file made by "ffmpeg -i <1 s stereo signal> <args> <name>"; empty without ffmpeg.
    std::string make(const std::string& name, const std::string& args)
    {
        if (auto it = m_made.find(name); it != m_made.end())
            return it->second;
        std::string path;
        if (wavetest::haveTool("ffmpeg")) {
            const std::string source = m_dir.file("source.wav");
            if (!std::filesystem::exists(source))
                wavetest::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                              "\"aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.3*sin(2*PI*660*t):s=44100:d=1\" "
                              "-c:a pcm_s16le " + wavetest::quote(source));
            path = m_dir.file(name);
            if (wavetest::run("ffmpeg -nostdin -loglevel error -y -i " + wavetest::quote(source) + " " + args + " " +
                              wavetest::quote(path)) != 0)
                path.clear();
        }
        return m_made[name] = path;
    }

private:
    wavetest::ScratchDir m_dir;
    std::map<std::string, std::string> m_made;
};

inline std::shared_ptr<ExtAFSource> openSource(const std::string& path)
{
    useBuildToolbox();
    return std::make_shared<ExtAFSource>(wavetest::openFile(path, "rb"));
}

} // namespace extaftest

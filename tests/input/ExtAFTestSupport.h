// Files for the toolbox-file source tests, made by ffmpeg from one generated signal, and the
// toolbox of the build tree on the library search path.
#pragma once

#include "input/ExtAFSource.h"
#include "platform/system/LibrarySearchPath.h"
#include "tests/support/Scratch.h"
#include "tests/support/Shell.h"
#include "tests/support/WaveTestSupport.h"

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
        if (testsupport::haveTool("ffmpeg")) {
            const std::string source = m_dir.file("source.wav");
            if (!std::filesystem::exists(source))
                testsupport::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                              "\"aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.3*sin(2*PI*660*t):s=44100:d=1\" "
                              "-c:a pcm_s16le " + testsupport::quote(source));
            path = m_dir.file(name);
            if (testsupport::run("ffmpeg -nostdin -loglevel error -y -i " + testsupport::quote(source) + " " +
                                 args + " " + testsupport::quote(path)) != 0)
                path.clear();
        }
        return m_made[name] = path;
    }

private:
    testsupport::ScratchDir m_dir;
    std::map<std::string, std::string> m_made;
};

inline std::shared_ptr<ExtAFSource> openSource(const std::string& path)
{
    useBuildToolbox();
    return std::make_shared<ExtAFSource>(testsupport::openFile(path, "rb"));
}

} // namespace extaftest

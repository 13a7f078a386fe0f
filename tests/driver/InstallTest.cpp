// Installing the build into a prefix: everything lands below that prefix (or below DESTDIR), and
// the installed program encodes with no environment variable pointing at its libraries.

#include "tests/driver/GeneratedAudio.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> filesBelow(const fs::path& root)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

Result install(const ScratchDir& dir, const std::string& environment, const std::string& prefix)
{
    return runShell(dir, environment + " " + quote(LORV_CMAKE_COMMAND) + " --install " + quote(LORV_BUILD_DIR) +
                             " --prefix " + quote(prefix));
}

// Runs an installed program as a user would: no registry variable, an empty home.
Result encodeWith(const ScratchDir& dir, const std::string& program)
{
    return runShell(dir, "mkdir -p home && env -u LORV_REGISTRY -u XDG_CONFIG_HOME -u LD_LIBRARY_PATH HOME=\"$PWD/home\" " +
                             quote(program) + " in.wav -o out.m4a");
}

} // namespace

TEST(Install, AnInstalledProgramEncodesFromAnyPrefix)
{
    REQUIRE_TOOLS("ffprobe", "sox");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 44100 -c 2 -b 16", "synth 0.5 sine 440");
    // The library folder as configured (Debian's multiarch folder for the prefix /usr).
    const std::string lib = LORV_TEST_INSTALL_LIBDIR "/lorv";
    const std::vector<std::string> installed{"bin/lorv", "etc/lorv/registry.ini", lib + "/libCoreAudioToolbox.so",
                                             lib + "/libtak_deco_lib.so", lib + "/libvantra.so"};

    // A prefix given only when installing, as a user without root would.
    const std::string prefix = dir.file("prefix");
    Result r = install(dir, "", prefix);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(filesBelow(prefix), installed);
    EXPECT_EQ(readText(prefix + "/etc/lorv/registry.ini"),
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support]\nInstallDir=" + prefix +
                  "/" + lib + "\n");
    r = encodeWith(dir, prefix + "/bin/lorv");
    ASSERT_EQ(r.code, 0) << r.err;
    Result probe = runShell(dir, "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 out.m4a");
    EXPECT_EQ(probe.out, "aac\n") << probe.err;
    // The TAK decoder library is found in the same folder.
    r = runShell(dir, "env -u LORV_REGISTRY -u LD_LIBRARY_PATH HOME=\"$PWD/home\" " + quote(prefix + "/bin/lorv") +
                          " --check");
    EXPECT_NE((r.out + r.err).find("tak_deco_lib 2.3.2 compatible\n"), std::string::npos) << r.out << r.err;

    // A staged system install: the files go below DESTDIR, their contents name the final place;
    // /usr keeps its configuration in /etc. The staged program still finds its own libraries.
    const std::string stage = dir.file("stage");
    r = install(dir, "DESTDIR=" + quote(stage), "/usr");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(filesBelow(stage), (std::vector<std::string>{"etc/lorv/registry.ini", "usr/bin/lorv",
                                                           "usr/" + lib + "/libCoreAudioToolbox.so",
                                                           "usr/" + lib + "/libtak_deco_lib.so",
                                                           "usr/" + lib + "/libvantra.so"}));
    EXPECT_NE(readText(stage + "/etc/lorv/registry.ini").find("\nInstallDir=/usr/" + lib + "\n"), std::string::npos);
    fs::remove(dir.path() / "out.m4a");
    r = encodeWith(dir, stage + "/usr/bin/lorv");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.path() / "out.m4a"));
}

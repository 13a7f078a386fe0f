// The program's start: exit codes and streams of the usage, a rejected option and the two
// listings, and where the toolbox is looked for.

#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace testsupport;

namespace {

const std::string kBanner = "lorv 2.80, CoreAudioToolbox ";

TEST(Startup, UsageAndRejectedOptionsEndWithCodeOneBeforeTheBanner)
{
    ScratchDir dir;
    Result none = runLorv(dir, "");
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.out.find("Usage: lorv [options] infiles...."), std::string::npos);
    EXPECT_EQ(none.err.find(kBanner), std::string::npos);

    Result help = runLorv(dir, "-h");
    EXPECT_EQ(help.code, 1);
    EXPECT_EQ(help.out, none.out);

    Result bad = runLorv(dir, "--no-such-option x.wav");
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.out.empty());
    EXPECT_NE(bad.err.find("unrecognized option `--no-such-option'"), std::string::npos);
    EXPECT_EQ(bad.err.find(kBanner), std::string::npos);
}

TEST(Startup, CheckListsTheLibrariesThatLoadAfterTheBanner)
{
    ScratchDir dir;
    Result check = runLorv(dir, "--check");
    EXPECT_EQ(check.code, 0);
    EXPECT_TRUE(check.out.empty());
    ASSERT_EQ(check.err.rfind(kBanner, 0), 0u) << check.err;
    // The toolbox stand-in reports its version blob as four numbers.
    std::string firstLine = check.err.substr(0, check.err.find('\n'));
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(firstLine.back()))) << firstLine;
    // The installed decoder libraries answer with their own version texts.
    EXPECT_NE(check.err.find("\nlibFLAC "), std::string::npos) << check.err;
    EXPECT_NE(check.err.find("\nlibsndfile-"), std::string::npos) << check.err;
    EXPECT_NE(check.err.find("\nwavpackdll "), std::string::npos) << check.err;

    // --check wins over --formats, whose rule of no banner still holds; with --silent
    // nothing reaches standard error.
    Result both = runLorv(dir, "--check --formats");
    EXPECT_EQ(both.code, 0);
    EXPECT_TRUE(both.out.empty());
    EXPECT_EQ(both.err, check.err.substr(firstLine.size() + 1));
    Result silent = runLorv(dir, "--check -s --log log.txt");
    EXPECT_EQ(silent.code, 0);
    EXPECT_TRUE(silent.err.empty()) << silent.err;
    EXPECT_EQ(readText(dir.path() / "log.txt"), check.err);

    // With standard error closed the log file still gets everything; a log file that cannot
    // be opened is passed over without a word.
    Result closed = runLorv(dir, "--check --log closed.txt 2>&-");
    EXPECT_EQ(closed.code, 0);
    EXPECT_EQ(readText(dir.path() / "closed.txt"), check.err);
    Result badLog = runLorv(dir, "--check --log no/such/folder/log.txt");
    EXPECT_EQ(badLog.code, 0);
    EXPECT_EQ(badLog.err, check.err);
}

TEST(Startup, FormatsGoToStandardOutputWithoutBanner)
{
    ScratchDir dir;
    Result formats = runLorv(dir, "--formats");
    EXPECT_EQ(formats.code, 0);
    EXPECT_TRUE(formats.err.empty()) << formats.err;
    EXPECT_EQ(formats.out.rfind("LC ", 0), 0u);
    EXPECT_NE(formats.out.find("\nLC 44100Hz Stereo -- "), std::string::npos) << formats.out;
    EXPECT_NE(formats.out.find("\nHE 44100Hz Stereo -- "), std::string::npos) << formats.out;
}

TEST(Startup, MissingToolboxEndsWithCodeTwo)
{
    ScratchDir dir;
    std::filesystem::copy_file(LORV_BUILD_DIR "/lorv", dir.path() / "lorv");
    Result result = runShell(dir, "./lorv --check");
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err.rfind("ERROR: CoreAudioToolbox.dll: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find(kBanner), std::string::npos);
    // One more line says where the program looked and what to do.
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    size_t hint = result.err.find("\nThe toolbox (libCoreAudioToolbox.so) was looked for in " + folder + "/QTfiles, " +
                                  folder + ", then on the system loader's path; the registry file " +
                                  dir.file(".empty.ini") + " was read. Install lorv with `cmake --install`, or set "
                                  "LORV_REGISTRY to a registry file");
    EXPECT_NE(hint, std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
}

TEST(Startup, ToolboxFoundThroughTheRegistryInstallDir)
{
    ScratchDir dir;
    std::filesystem::copy_file(LORV_BUILD_DIR "/lorv", dir.path() / "lorv");
    {
        std::ofstream ini(dir.path() / "registry.ini");
        ini << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support]\n"
            << "InstallDir=" << LORV_BUILD_DIR "/QTfiles" << "\n";
    }
    Result result = runShell(dir, "LORV_REGISTRY=registry.ini ./lorv --check");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err.rfind(kBanner, 0), 0u) << result.err;

    // A folder named by the registry that holds no toolbox does not help.
    {
        std::ofstream ini(dir.path() / "registry.ini");
        ini << "[HKLM\\SOFTWARE\\Apple Computer, Inc.\\iTunes]\nInstallDir=" << dir.path().string() << "\n";
    }
    EXPECT_EQ(runShell(dir, "LORV_REGISTRY=registry.ini ./lorv --check").code, 2);
}

// A copy of the program with the given library as its toolbox in the QTfiles folder beside it.
void installWithToolbox(const ScratchDir& dir, const std::string& library)
{
    std::filesystem::copy_file(LORV_BUILD_DIR "/lorv", dir.path() / "lorv");
    std::filesystem::create_directories(dir.path() / "QTfiles");
    std::filesystem::copy_file(library, dir.path() / "QTfiles" / "libCoreAudioToolbox.so");
}

TEST(Startup, ToolboxWithoutVersionBlobEndsWithCodeTwo)
{
    ScratchDir dir;
    installWithToolbox(dir, FAKE_TOOLBOX_DIR "/noblob/libCoreAudioToolbox.so");
    Result result = runShell(dir, "./lorv --check");
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err.rfind("ERROR: FindResourceExW: ", 0), 0u) << result.err;
}

TEST(Startup, BlobWithoutSignatureGivesAnEmptyVersion)
{
    ScratchDir dir;
    installWithToolbox(dir, FAKE_TOOLBOX_DIR "/unsigned/libCoreAudioToolbox.so");
    Result result = runShell(dir, "./lorv --check");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err.rfind(kBanner + "\n", 0), 0u) << result.err;
}

TEST(Startup, QTfilesBesideTheProgramComesBeforeTheRegistry)
{
    ScratchDir dir;
    installWithToolbox(dir, FAKE_TOOLBOX_DIR "/unsigned/libCoreAudioToolbox.so");
    std::ofstream(dir.path() / "registry.ini")
        << "[HKLM\\SOFTWARE\\Apple Inc.\\Apple Application Support]\nInstallDir=" LORV_BUILD_DIR "/QTfiles\n";
    Result result = runShell(dir, "LORV_REGISTRY=registry.ini ./lorv --check");
    EXPECT_EQ(result.err.rfind(kBanner + "\n", 0), 0u) << result.err;
}

} // namespace

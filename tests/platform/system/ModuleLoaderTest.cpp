/*
 * Checks how a program's library name becomes a loaded Linux library: the name is mapped to file
 * names, these are looked for in the search path, then beside the program, and the result is a
 * shared handle. The tests load small fake libraries whose fake_answer tells which copy was found.
 * The search path is state of the whole process, so the loader tests run in a fixture that empties
 * it before and after each one. The later tests cover binding entry points through a callback and
 * the unloading of libraries that are refused or no longer held.
 */
#include "platform/system/LibraryNames.h"
#include "platform/system/LibrarySearchPath.h"
#include "platform/system/Module.h"
#include "platform/system/ProgramFile.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

namespace {

const std::string kFakes = FAKE_MODULE_DIR;

// Gives -1 when the library lacks fake_answer, which none of the fakes returns. The caller's
// handle keeps the library mapped during the call, so a temporary handle will do.
int answerOf(const platform::ModuleHandle& module)
{
    auto answer = reinterpret_cast<int (*)()>(platform::moduleSymbol(module, "fake_answer"));
    return answer ? answer() : -1;
}

class ModuleLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setLibrarySearchPath({}); }
    void TearDown() override { platform::setLibrarySearchPath({}); }
};

TEST(LibraryNamesTest, MapsProgramNamesInOrderAndPassesOthersThrough)
{
    using V = std::vector<std::string>;
    // The order matters, because the loader tries these names in turn: the preferred version
    // first, the bare name last. The third case also shows a "64" suffix being dropped, and the
    // second that letter case is ignored.
    EXPECT_EQ(platform::linuxLibraryNames("libFLAC-8.dll"), (V{"libFLAC.so.12", "libFLAC.so.8", "libFLAC.so"}));
    EXPECT_EQ(platform::linuxLibraryNames("coreaudiotoolbox.DLL"), (V{"libCoreAudioToolbox.so"}));
    EXPECT_EQ(platform::linuxLibraryNames("libsoxr64.dll"), (V{"libsoxr.so.0", "libsoxr.so"}));
    EXPECT_EQ(platform::linuxLibraryNames("libm.so.6"), (V{"libm.so.6"}));
}

TEST(ProgramFileTest, FolderHoldsTheRunningProgram)
{
    std::string folder = platform::programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // A search with rfind from position 0 can match only at the start, so this tests that the path
    // begins with the folder.
    EXPECT_EQ(platform::programFilePath().rfind(folder, 0), 0u);
    EXPECT_EQ(::access(platform::programFilePath().c_str(), X_OK), 0);
}

TEST_F(ModuleLoaderTest, SearchPathFolderComesBeforeTheSystemLibrary)
{
    // libsndfile.so.1 may be installed system-wide; the fake libsndfile.so in the search folder
    // (a later file name, but an earlier folder) must still win.
    platform::setLibrarySearchPath({kFakes + "/first"});
    platform::ModuleHandle module = platform::loadModule("sndfile.dll");
    ASSERT_TRUE(module);
    EXPECT_EQ(platform::moduleFilePath(module), kFakes + "/first/libsndfile.so");
    EXPECT_EQ(answerOf(module), 42);
}

TEST_F(ModuleLoaderTest, EarlierFolderWinsAndPrependingReordersThem)
{
    // Both folders hold a library of this name; the copy in /second answers 42 and the one in
    // /first answers 7. Each handle is a temporary, so the first copy is released before the
    // second load.
    platform::setLibrarySearchPath({kFakes + "/second", kFakes + "/first"});
    EXPECT_EQ(answerOf(platform::loadModule("liblorv_fake_twice.so")), 42);
    platform::prependLibrarySearchFolder(kFakes + "/first/");
    EXPECT_EQ(answerOf(platform::loadModule("liblorv_fake_twice.so")), 7);
}

TEST_F(ModuleLoaderTest, ProgramFolderIsSearchedAfterThePath)
{
    // The fixture left the search path empty, so the file can be found only through the program's
    // own folder.
    platform::ModuleHandle module = platform::loadModule("liblorv_fake_beside_program.so");
    ASSERT_TRUE(module);
    EXPECT_EQ(platform::moduleFilePath(module), platform::programFolder() + "liblorv_fake_beside_program.so");
}

TEST_F(ModuleLoaderTest, CurrentDirectoryIsNeverSearched)
{
    char saved[4096];
    ASSERT_TRUE(::getcwd(saved, sizeof saved));
    ASSERT_EQ(::chdir((kFakes + "/cwd").c_str()), 0);
    // The process now stands in the folder that holds the file, so "", "." and "./" would each
    // find it if relative entries were honoured.
    platform::setLibrarySearchPath({"", ".", "cwd", "./"});
    std::string error;
    platform::ModuleHandle bare = platform::loadModule("liblorv_fake_cwd.so", &error);
    platform::ModuleHandle relative = platform::loadModule("./liblorv_fake_cwd.so");
    // Go back before checking the results, so that a failed check cannot leave later tests in
    // another directory.
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_FALSE(bare);
    EXPECT_FALSE(relative);
    EXPECT_NE(error.find("liblorv_fake_cwd.so"), std::string::npos) << error;
    // The same file loads once its folder is on the path by its absolute name.
    platform::setLibrarySearchPath({kFakes + "/cwd"});
    EXPECT_TRUE(platform::loadModule("liblorv_fake_cwd.so"));
}

TEST_F(ModuleLoaderTest, MissingLibraryGivesEmptyHandleAndReason)
{
    std::string error;
    EXPECT_FALSE(platform::loadModule("tak_deco_lib.dll", &error));
    // The reason names the mapped Linux file, not the DLL name that was asked for.
    EXPECT_NE(error.find("libtak_deco_lib.so"), std::string::npos) << error;
}

TEST_F(ModuleLoaderTest, MissingRequiredEntryPointUnloadsAndTriesTheNextName)
{
    platform::setLibrarySearchPath({kFakes + "/second"});
    int (*answer)() = nullptr;
    int (*second)() = nullptr;
    // Starts as a non-null dummy, so the null found later proves that the optional binding wrote
    // it.
    int (*absent)() = reinterpret_cast<int (*)()>(1);
    const char** versionText = nullptr;
    std::vector<std::string> tried;
    platform::ModuleHandle module = platform::loadFirstModule(
        {"tak_deco_lib.dll", "avisynth.dll"}, [&](const platform::ModuleHandle& dl) {
            // Recorded before anything is bound, so a library that is then refused still appears
            // in the list.
            tried.push_back(platform::moduleFilePath(dl));
            platform::EntryPoints entries(dl);
            entries.required(answer, "fake_answer");
            entries.required(second, "fake_second");
            entries.optional(absent, "fake_not_exported");
            // For exported data the bound pointer is the address of the library's own variable,
            // hence the extra level of indirection and the dereference in the check below.
            entries.required(versionText, "fake_version_text");
        });
    ASSERT_TRUE(module);
    EXPECT_EQ(tried, (std::vector<std::string>{kFakes + "/second/libtak_deco_lib.so",
                                               kFakes + "/second/libavisynth.so"}));
    EXPECT_EQ(platform::moduleFilePath(module), kFakes + "/second/libavisynth.so");
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(absent, nullptr);
    EXPECT_STREQ(*versionText, "fake 1.0");
    // The refused library is no longer mapped into the process.
    EXPECT_EQ(::dlopen((kFakes + "/second/libtak_deco_lib.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(ModuleLoaderTest, NoNameBindingLeavesTheModuleUnloaded)
{
    platform::setLibrarySearchPath({kFakes + "/second"});
    int (*second)() = nullptr;
    // The first library loads but lacks fake_second, and the second name has no file, so the list
    // runs out and the handle is empty.
    platform::ModuleHandle module = platform::loadFirstModule(
        {"tak_deco_lib.dll", "no_such_library.dll"},
        [&](const platform::ModuleHandle& dl) { platform::EntryPoints(dl).required(second, "fake_second"); });
    EXPECT_FALSE(module);
}

TEST_F(ModuleLoaderTest, LibraryIsReleasedWithItsLastHandle)
{
    std::string path = kFakes + "/first/liblorv_fake_twice.so";
    platform::ModuleHandle module = platform::loadModule(path);
    ASSERT_TRUE(module);
    // Both handles share one loaded library; dropping the first must leave its code callable
    // through the second.
    platform::ModuleHandle copy = module;
    module.reset();
    EXPECT_EQ(answerOf(copy), 7);
    copy.reset();
    // With RTLD_NOLOAD, dlopen loads nothing and gives null unless the library is still mapped.
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

} // namespace

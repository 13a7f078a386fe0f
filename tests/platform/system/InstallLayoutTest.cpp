/*
 * Checks how installLayoutFor turns a program's folder and three configured folder names into a
 * prefix, a library folder and a configuration folder. One table holds folders that give a layout,
 * and the second test holds those that give none.
 */
#include <gtest/gtest.h>

#include "platform/system/InstallLayout.h"

namespace {

using platform::InstallDirs;
using platform::installLayoutFor;

TEST(InstallLayout, PrefixLibraryAndConfigFoldersFollowTheProgramsFolder)
{
    const InstallDirs standard{"bin", "lib", "etc"};
    struct Case {
        // The trailing slash is optional, and "//" and "/./" are folded: "/opt//x/./bin/" gives
        // the prefix "/opt/x".
        const char* programFolder;
        // A name with two parts takes two parts off the folder, so "/p/tools/x86/" with
        // "tools/x86" gives "/p". Absolute library and configuration folders replace the prefix
        // instead of following it.
        InstallDirs dirs;
        const char* prefix;
        const char* libraryFolder;
        const char* configFolder;
    } cases[] = {
        {"/usr/bin/", standard, "/usr", "/usr/lib/lorv", "/etc/lorv"},
        {"/usr/local/bin", standard, "/usr/local", "/usr/local/lib/lorv", "/usr/local/etc/lorv"},
        {"/home/u/.local/bin/", standard, "/home/u/.local", "/home/u/.local/lib/lorv", "/home/u/.local/etc/lorv"},
        {"/bin/", standard, "/", "/lib/lorv", "/etc/lorv"},
        {"/opt//x/./bin/", standard, "/opt/x", "/opt/x/lib/lorv", "/opt/x/etc/lorv"},
        {"/p/tools/x86/", {"tools/x86", "lib64", "conf"}, "/p", "/p/lib64/lorv", "/p/conf/lorv"},
        {"/p/bin/", {"bin", "/srv/lib", "/srv/etc"}, "/p", "/srv/lib/lorv", "/srv/etc/lorv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.programFolder);
        auto layout = installLayoutFor(c.programFolder, c.dirs);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->prefix, c.prefix);
        EXPECT_EQ(layout->libraryFolder, c.libraryFolder);
        EXPECT_EQ(layout->configFolder, c.configFolder);
    }
}

TEST(InstallLayout, AProgramOutsideABinFolderHasNoInstall)
{
    for (const char* folder : {"/home/someone/lorv/build/", "", "relative/bin/", "/bin-not/", "/"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(installLayoutFor(folder, {"bin", "lib", "etc"}));
    }
    // The program's folder would match here, but its configured name must be relative and free of
    // "..", or no prefix can be derived from it.
    EXPECT_FALSE(installLayoutFor("/x/bin/", {"/x/bin", "lib", "etc"}));
    EXPECT_FALSE(installLayoutFor("/x/bin/", {"../bin", "lib", "etc"}));
}

} // namespace

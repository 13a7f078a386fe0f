/*
 * Checks a text file that stands in for the Windows registry, first its parsing and then the
 * choice of which file is read. The parser test works on a string in memory. The file tests write
 * small registries into a scratch folder and steer the lookup through LORV_REGISTRY,
 * XDG_CONFIG_HOME and HOME. Those variables belong to the whole process, so the fixture saves and
 * restores them around each test.
 */
#include "platform/system/InstallLayout.h"
#include "platform/system/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;
// Serves both as the section header written to the files and as the key looked up, so the two
// cannot drift apart.
const std::string kAas = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support";

TEST(RegistryStoreTest, ParsesKeysAndValuesAsTheRegistryComparesThem)
{
    // Each line is a case of its own: a byte order mark, comments, a value before any key, CRLF
    // endings, blanks around names and values, and lines that are no assignment. The header
    // without a closing bracket must end the iTunes section, or the InstallDir after it would
    // replace the iTunes one.
    const std::string text =
        "\xEF\xBB\xBF; a comment\n"
        "# another\n"
        "orphan=value before any key\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support]\r\n"
        "  InstallDir = /opt/aas/lib  \r\n"
        "Empty=\n"
        "no equals sign here\n"
        "=value without a name\n"
        "[hklm\\software\\apple computer, inc.\\\\itunes\\]\n"
        "\"InstallDir\"=\"/opt/it \\\"q\\\" \\\\x\"\n"
        "Twice=first\n"
        "twice=second\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken\n"
        "InstallDir=/must/not/land/in/itunes\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.\\Apple Application Support]\n"
        "Later=merged into the first section\n";
    platform::RegistryStore store = platform::RegistryStore::parse(text);
    // The file spells this key with "hklm", small letters, a doubled backslash and a trailing one;
    // all of that must compare equal to this form.
    const std::string itunes = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Computer, Inc.\\iTunes";
    struct Case {
        std::string key, name;
        // nullopt means that the value does not exist, which differs from a value that is present
        // but empty, as "Empty=" gives.
        std::optional<std::string> expected;
    } cases[] = {
        {kAas, "InstallDir", "/opt/aas/lib"},
        {kAas, "INSTALLDIR", "/opt/aas/lib"},
        {"hkey_local_machine\\software\\APPLE INC.\\apple application support", "installdir", "/opt/aas/lib"},
        {"HKLM\\SOFTWARE\\Apple Inc.\\Apple Application Support", "InstallDir", "/opt/aas/lib"},
        {kAas, "Empty", ""},
        {kAas, "Later", "merged into the first section"},
        {kAas, "Missing", std::nullopt},
        {kAas, "orphan", std::nullopt},
        {kAas, "no equals sign here", std::nullopt},
        {itunes, "InstallDir", "/opt/it \"q\" \\x"},
        {itunes, "TWICE", "second"},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken", "InstallDir", std::nullopt},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Apple Inc.", "InstallDir", std::nullopt},
        {"HKEY_CURRENT_USER\\SOFTWARE\\Apple Inc.\\Apple Application Support", "InstallDir", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.value(c.key, c.name), c.expected) << c.key << " / " << c.name;
}

class RegistryFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's folder.
        m_dir = fs::temp_directory_path() / ("lorv-registry-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "xdg" / "lorv");
        for (const char* name : {"LORV_REGISTRY", "XDG_CONFIG_HOME", "HOME"})
            if (const char* v = std::getenv(name))
                m_saved.emplace_back(name, v);
        ::unsetenv("LORV_REGISTRY");
    }
    void TearDown() override
    {
        // Clear all three first: a variable that was unset before the test has no entry in m_saved
        // and must end up unset again.
        for (const char* name : {"LORV_REGISTRY", "XDG_CONFIG_HOME", "HOME"})
            ::unsetenv(name);
        for (auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
        fs::remove_all(m_dir);
    }
    // The parent folder must exist already, since opening the stream does not create it. The file
    // is closed when the statement ends, so a query can follow at once.
    void write(const fs::path& path, const std::string& installDir)
    {
        std::ofstream(path) << "[" << kAas << "]\nInstallDir=" << installDir << "\n";
    }
    fs::path m_dir;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(RegistryFileTest, EnvironmentFileThenUserFileThenSystemFile)
{
    write(m_dir / "named.ini", "/from/named");
    write(m_dir / "xdg" / "lorv" / "registry.ini", "/from/xdg");
    ::setenv("XDG_CONFIG_HOME", (m_dir / "xdg").c_str(), 1);

    ::setenv("LORV_REGISTRY", (m_dir / "named.ini").c_str(), 1);
    // Both files exist by now, so this answer shows that the named one comes first. The key is
    // given without its root, yet matches a section under HKEY_LOCAL_MACHINE.
    EXPECT_EQ(platform::queryInstallDir("SOFTWARE\\Apple Inc.\\Apple Application Support"), "/from/named");

    // A named file that does not exist is an empty registry, not a reason to look elsewhere.
    ::setenv("LORV_REGISTRY", (m_dir / "missing.ini").c_str(), 1);
    EXPECT_EQ(platform::queryInstallDir("SOFTWARE\\Apple Inc.\\Apple Application Support"), std::nullopt);

    ::unsetenv("LORV_REGISTRY");
    EXPECT_EQ(platform::registryFilePath(), (m_dir / "xdg" / "lorv" / "registry.ini").string());
    EXPECT_EQ(platform::queryInstallDir("SOFTWARE\\Apple Inc.\\Apple Application Support"), "/from/xdg");

    // Without XDG_CONFIG_HOME the file under ~/.config counts.
    ::unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(m_dir / "home" / ".config" / "lorv");
    write(m_dir / "home" / ".config" / "lorv" / "registry.ini", "/from/home");
    ::setenv("HOME", (m_dir / "home").c_str(), 1);
    EXPECT_EQ(platform::queryInstallDir("SOFTWARE\\Apple Inc.\\Apple Application Support"), "/from/home");

    // No user file: the install's own.
    ::setenv("HOME", (m_dir / "nobody").c_str(), 1);
    // The folder "nobody" is never created. Only the path is compared, because what an installed
    // file holds depends on the machine.
    EXPECT_EQ(platform::registryFilePath(), platform::installedRegistryFile());
}

} // namespace

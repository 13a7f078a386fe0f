// Where an installed program finds its libraries and its configuration: both are derived from
// the folder the program runs from, so an install works in any prefix, chosen when configuring
// or when installing, without an environment variable.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The install's folders relative to its prefix, as the build was configured ("bin", "lib",
// "etc" by default). A folder given as an absolute path stays where it is.
struct InstallDirs {
    std::string bindir;
    std::string libdir;
    std::string sysconfdir;
};

struct InstallLayout {
    std::string prefix;         // without a trailing '/'; "/" for the root
    std::string libraryFolder;  // <libdir>/lorv: the toolbox and the FIR library
    std::string configFolder;   // <sysconfdir>/lorv: the registry file
};

// The layout of a program that runs from programFolder (with or without its trailing '/'):
// nothing when that folder is not <prefix>/<bindir>, as for a program in the build tree.
// The prefixes "/usr" and "/" keep their configuration in /etc, as the GNU conventions say.
std::optional<InstallLayout> installLayoutFor(const std::string& programFolder, const InstallDirs& dirs);

// The layout of the running program, from the folders the build was configured with.
std::optional<InstallLayout> installLayout();

// The registry file of the install: <configFolder>/registry.ini of the running program's layout,
// else the one of the configured install prefix.
std::string installedRegistryFile();

} // namespace platform

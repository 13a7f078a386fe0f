/*
 * Finds where an install lies by taking the configured program folder off the end of the folder
 * the program runs from; what remains is the prefix on which the library and configuration folders
 * are built. installLayoutFor works on the strings alone and compares whole path components, while
 * installLayout feeds it the running program's folder and the build's macros. Without a match,
 * installedRegistryFile falls back to the full configured path.
 */
#include "platform/system/InstallLayout.h"

#include "platform/system/ProgramFile.h"

#include <vector>

#ifndef LORV_INSTALL_BINDIR
#define LORV_INSTALL_BINDIR "bin"
#endif
#ifndef LORV_INSTALL_LIBDIR
#define LORV_INSTALL_LIBDIR "lib"
#endif
#ifndef LORV_INSTALL_SYSCONFDIR
#define LORV_INSTALL_SYSCONFDIR "etc"
#endif
#ifndef LORV_INSTALL_FULL_SYSCONFDIR
#define LORV_INSTALL_FULL_SYSCONFDIR "/usr/local/etc"
#endif

namespace platform {
namespace {

// Empty parts and "." are dropped, so "/usr//bin/./" gives "usr" and "bin". A ".." is kept as a
// part.
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += "/" + parts[i];
    return path.empty() ? "/" : path;
}

// An absolute dir ignores the prefix. The root is handled apart so that the result does not start
// with "//".
std::string below(const std::string& prefix, const std::string& dir)
{
    if (!dir.empty() && dir[0] == '/')
        return dir;
    return prefix == "/" ? "/" + dir : prefix + "/" + dir;
}

} // namespace

std::optional<InstallLayout> installLayoutFor(const std::string& programFolder, const InstallDirs& dirs)
{
    // An absolute bindir has no fixed relation to a prefix, so none can be derived from it. An
    // unknown program folder arrives as an empty string and ends here too.
    if (programFolder.empty() || programFolder[0] != '/' || dirs.bindir.empty() || dirs.bindir[0] == '/')
        return std::nullopt;
    std::vector<std::string> folder = components(programFolder);
    std::vector<std::string> bindir = components(dirs.bindir);
    if (bindir.empty() || bindir.size() > folder.size())
        return std::nullopt;
    for (const std::string& part : bindir)
        if (part == "..")
            return std::nullopt;
    // For "/opt/x/bin" and bindir "bin" this is 3 - 1 = 2, so the last part must equal "bin" and
    // the prefix becomes "/opt/x".
    const size_t prefixSize = folder.size() - bindir.size();
    for (size_t i = 0; i < bindir.size(); ++i)
        if (folder[prefixSize + i] != bindir[i])
            return std::nullopt;

    InstallLayout layout;
    layout.prefix = join(folder, prefixSize);
    layout.libraryFolder = below(layout.prefix, dirs.libdir) + "/lorv";
    const std::string sysconfdir = dirs.sysconfdir.empty() ? std::string("etc") : dirs.sysconfdir;
    // With sysconfdir "etc", prefix "/usr" gives "/etc/lorv", while "/opt/x" gives
    // "/opt/x/etc/lorv".
    const bool systemPrefix = layout.prefix == "/" || layout.prefix == "/usr";
    layout.configFolder = (systemPrefix ? below("/", sysconfdir) : below(layout.prefix, sysconfdir)) + "/lorv";
    return layout;
}

std::optional<InstallLayout> installLayout()
{
    return installLayoutFor(programFolder(), {LORV_INSTALL_BINDIR, LORV_INSTALL_LIBDIR, LORV_INSTALL_SYSCONFDIR});
}

std::string installedRegistryFile()
{
    if (auto layout = installLayout())
        return layout->configFolder + "/registry.ini";
    return std::string(LORV_INSTALL_FULL_SYSCONFDIR) + "/lorv/registry.ini";
}

} // namespace platform

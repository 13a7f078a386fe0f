/*
 * Keeps the configured folders in one list under a mutex and derives from it the folders that
 * loadModule walks. Entries are stored as given; filtering happens on each librarySearchFolders
 * call, so a changed path takes effect at the next load.
 */
#include "platform/system/LibrarySearchPath.h"

#include "platform/system/InstallLayout.h"
#include "platform/system/ProgramFile.h"

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

std::mutex g_pathMutex;
std::vector<std::string> g_path;

} // namespace

void setLibrarySearchPath(const std::vector<std::string>& folders)
{
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_path = folders;
}

void prependLibrarySearchFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_path.insert(g_path.begin(), folder);
}

std::vector<std::string> librarySearchPath()
{
    std::lock_guard<std::mutex> lock(g_pathMutex);
    return g_path;
}

std::vector<std::string> librarySearchFolders()
{
    // This is a copy taken under the lock, so the steps below run without holding it.
    std::vector<std::string> folders = librarySearchPath();
    folders.push_back(programFolder());
    if (auto layout = installLayout())
        folders.push_back(layout->libraryFolder);
    std::vector<std::string> result;
    for (std::string folder : folders) {
        if (folder.empty() || folder[0] != '/')
            continue;
        // The size check keeps "/" from becoming empty. Stripping comes before the duplicate
        // check, so "/opt/a/" and "/opt/a" count as one folder, at its first position.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (std::find(result.begin(), result.end(), folder) == result.end())
            result.push_back(folder);
    }
    return result;
}

} // namespace platform

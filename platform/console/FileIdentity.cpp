/*
 * Identifies files by device and inode number instead of by name, and finds one among this
 * process's descriptors by walking /proc/self/fd. The search also answers false when that
 * directory cannot be opened.
 */
#include "platform/console/FileIdentity.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

namespace sys {

std::optional<FileIdentity> fileIdentity(const std::string& nativePath)
{
    struct stat st;
    if (::stat(nativePath.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool isOpenInThisProcess(const FileIdentity& file)
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return false;
    bool found = false;
    // The listing itself uses a descriptor that shows up in the directory, so it must be
    // recognised and passed over.
    const int listing = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and "..", which atoi would turn into descriptor 0.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const int fd = std::atoi(entry->d_name);
        struct stat st;
        if (fd == 1 || fd == 2 || fd == listing || ::fstat(fd, &st) != 0)
            continue;
        if (FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == file) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace sys

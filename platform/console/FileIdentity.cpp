#include "platform/console/FileIdentity.h"

#include <sys/stat.h>

namespace sys {

std::optional<FileIdentity> fileIdentity(const std::string& nativePath)
{
    struct stat st;
    if (::stat(nativePath.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace sys

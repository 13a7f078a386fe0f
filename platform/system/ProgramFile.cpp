#include "platform/system/ProgramFile.h"

#include <unistd.h>
#include <vector>

namespace platform {

std::string programFilePath()
{
    // readlink does not say how long the name is: grow the buffer until the name fits.
    for (size_t size = 256; size <= (1u << 20); size *= 2) {
        std::vector<char> buffer(size);
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (size_t(n) < buffer.size())
            return std::string(buffer.data(), size_t(n));
    }
    return {};
}

std::string programFolder()
{
    std::string path = programFilePath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace platform

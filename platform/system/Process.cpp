/*
 * Adjusts the running process through system calls whose failures are not reported to the caller.
 */
#include "platform/system/Process.h"

#include <algorithm>
#include <cstdlib>
#include <sys/resource.h>

namespace platform {

void raiseOpenFileLimit(unsigned count)
{
    rlimit limit{};
    // A soft limit that is already high enough is left alone, never lowered.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= count)
        return;
    // With count 4096 and a hard limit of 1024, the soft limit becomes 1024.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? count : std::min<rlim_t>(count, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void lowerProcessPriority()
{
    ::setpriority(PRIO_PROCESS, 0, 19);
}

void setEnvironmentVariable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace platform

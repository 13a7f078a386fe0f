// Process-wide settings made once at start-up.
#pragma once

#include <string>

namespace platform {

// Raises the soft limit of open descriptors to count (at most the hard limit); errors ignored.
void raiseOpenFileLimit(unsigned count);
// The lowest scheduling priority for the whole process; errors ignored.
void lowerProcessPriority();
// Sets an environment variable of the process (UTF-8 name and value).
void setEnvironmentVariable(const std::string& name, const std::string& value);

} // namespace platform

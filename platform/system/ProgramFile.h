// Where the running program lives.
#pragma once

#include <string>

namespace platform {

// The full path of the running executable (from /proc/self/exe); empty when it cannot be read.
std::string programFilePath();
// The folder of the running executable, with its trailing '/'; empty when unknown.
std::string programFolder();

} // namespace platform

// Whole files in and out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// The file's bytes; empty when it cannot be read.
Bytes readBytes(const std::string& path);
std::string readText(const std::string& path);
// Replaces the file's contents.
void writeBytes(const std::string& path, const Bytes& bytes);

} // namespace testsupport

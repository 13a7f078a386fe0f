// Version information of a loaded library. Our libraries export their version as a blob laid
// out like a version resource: somewhere inside it the fixed file information begins with the
// signature 0xFEEF04BD (bytes BD 04 EF FE), followed 8 and 12 bytes after the signature's start
// by the most and least significant halves of the file version, little-endian.
#pragma once

#include "platform/system/Module.h"

#include <string>

namespace platform {

// Symbol names of the blob and of its size (an unsigned 32-bit integer).
inline constexpr const char* kVersionResourceSymbol = "lorv_version_resource";
inline constexpr const char* kVersionResourceSizeSymbol = "lorv_version_resource_size";

// Copies the module's version blob into data. False when the module exports none (or an
// empty one); data is then left empty.
bool readVersionResource(const ModuleHandle& module, std::string& data);

// "a.b.c.d" from the first fixed file information in data; empty when there is no signature or
// fewer than 16 bytes follow its start.
std::string fileVersionFromResource(const std::string& data);

} // namespace platform

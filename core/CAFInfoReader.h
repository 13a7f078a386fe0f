// Tags of the CAF "info" chunk, in the canonical vocabulary.
#pragma once

#include "core/TagMap.h"

#include <cstdint>
#include <vector>

// payload: the chunk's data, a big-endian entry count followed by NUL-terminated UTF-8 key and
// value strings. Text that is not valid UTF-8 has its bad bytes replaced by U+FFFD.
TagMap parseCAFInfo(const std::vector<uint8_t>& payload);

// The fuzz input as a text file loaded as the program loads cuesheets and chapter files:
// encoding detection, byte-order marks, line ends.
#pragma once

#include "core/TextFile.h"
#include "tests/fuzz/FuzzInput.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace fuzz {

// The decoded text, or nothing when loading refused it.
inline std::optional<std::wstring> loadText(const uint8_t* data, size_t size)
{
    auto fp = memoryFile(data, size);
    if (!fp)
        return std::nullopt;
    try {
        return util::loadTextFile(pathOf(fp.get()), 0);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

} // namespace fuzz

// The text frames of an ID3v2 tag at the start of a file (title, artist, album, year, track,
// genre, composer, comments), under the info-dictionary key names.
#pragma once

#include "platform/toolbox/files/ByteReader.h"

#include <string>
#include <utility>
#include <vector>

namespace toolbox::files {

std::vector<std::pair<std::string, std::string>> readId3Text(const ByteReader& in);

} // namespace toolbox::files

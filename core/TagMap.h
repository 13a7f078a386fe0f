// Tags travelling beside the audio: UTF-8 keys of the tag vocabulary to UTF-8 (or binary) values,
// ordered byte-wise by key.
#pragma once

#include <map>
#include <string>

using TagMap = std::map<std::string, std::string>;

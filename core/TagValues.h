#pragma once
// Several values of one tag key (two ARTIST comments, an ID3v2.4 frame with two strings, an MP4
// item with two data atoms) travel as one value, joined with "; " in input order.

#include "core/TagMap.h"

#include <string>
#include <vector>

// Adds value to the values already under key: a value equal to one already there is kept once,
// an empty value adds nothing, and an empty value already there is replaced.
void addTagValue(TagMap& tags, const std::string& key, const std::string& value);

// The values joined as addTagValue would join them one by one.
std::string joinTagValues(const std::vector<std::string>& values);

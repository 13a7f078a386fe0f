// Entries of a chapter file: start times, the first at zero, strictly increasing.
#pragma once

#include "core/Chapter.h"

#include <cstdint>
#include <vector>

// Appends {title (null = empty), hours:minutes:seconds} to a chapter file's list of start
// times; throws std::runtime_error, leaving the list unchanged, when the first entry does not
// start at zero or a start time does not come after the one before.
void appendChapter(std::vector<Chapter>* chapters, const wchar_t* title, int32_t hours,
                   int32_t minutes, double seconds);

// Chapter durations cut to a stretch of the audio they describe: the end of an encode stopped
// early, or the window that --start and --end leave of a source.
#pragma once

#include "core/Chapter.h"

#include <vector>

// Chapter durations from the sources cut to an output of totalSeconds (an encode stopped early,
// or an --end inside the sources): chapters that start at or after the end are left out and the
// one that crosses the end ends there. A list that ends before the end is kept as it is.
std::vector<Chapter> clipChapterDurations(const std::vector<Chapter>& durations, double totalSeconds);

// The chapters of a window of windowSeconds that starts startSeconds into the audio: chapters that
// end at or before the start are left out, the one that crosses the start begins there, and the
// rest is cut at the window's end as clipChapterDurations does. A negative start (silence in
// front) lengthens the first chapter.
std::vector<Chapter> windowChapterDurations(const std::vector<Chapter>& durations, double startSeconds,
                                            double windowSeconds);

/*
 * Walks the duration lists with a running start time; the window variant trims and shifts the
 * front, then leaves the back to clipChapterDurations.
 */
#include "core/ChapterClipping.h"

#include <algorithm>

std::vector<Chapter> clipChapterDurations(const std::vector<Chapter>& durations, double totalSeconds)
{
    std::vector<Chapter> clipped;
    double start = 0.0;
    for (const Chapter& chapter : durations) {
        if (start >= totalSeconds)
            break;
        // Durations 10 and 10 with a total of 15 give 10 and 5.
        clipped.push_back({chapter.title, std::min(chapter.seconds, totalSeconds - start)});
        start += chapter.seconds;
    }
    return clipped;
}

std::vector<Chapter> windowChapterDurations(const std::vector<Chapter>& durations, double startSeconds,
                                            double windowSeconds)
{
    std::vector<Chapter> shifted;
    double begin = 0.0;
    for (size_t i = 0; i < durations.size(); ++i) {
        double end = begin + durations[i].seconds;
        // A start before the audio (silence put in front of it) lengthens the first chapter.
        double from = i == 0 ? startSeconds : std::max(begin, startSeconds);
        // With durations 10 and 10, a start of 15 leaves 5 seconds of the second chapter; a start
        // of -2 makes the first last 12.
        if (end > startSeconds)
            shifted.push_back({durations[i].title, end - from});
        begin = end;
    }
    return clipChapterDurations(shifted, windowSeconds);
}

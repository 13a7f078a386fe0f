#pragma once
// The rule for a --start/--delay and --end pair: the end point, when given (not 0), must lie
// after the start point; when silence is prepended (a negative start) it must be positive,
// since it counts from the beginning of the input.

#include <cstdint>
#include <optional>

inline bool trimEndIsValid(int64_t startFrames, int64_t endFrames)
{
    if (endFrames == 0)
        return true;  // no end
    return startFrames < 0 ? endFrames > 0 : endFrames > startFrames;
}

// The same test on the option texts before any sample rate is known: nothing when the answer
// depends on the rate (one point in samples, the other in time) or a text does not parse.
std::optional<bool> trimEndIsValid(const wchar_t* start, const wchar_t* delay, const wchar_t* end);

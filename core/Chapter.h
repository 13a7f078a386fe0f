// A chapter: its title and a time in seconds. Lists of sources and sinks hold durations; the
// list read from a chapter file holds start times.
#pragma once

#include <string>

struct Chapter {
    std::wstring title;
    double seconds = 0.0;
};

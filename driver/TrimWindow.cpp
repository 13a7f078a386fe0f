#include "driver/TrimWindow.h"

#include "core/TimeSpec.h"

namespace {

// A point in samples reads the same at any rate; a time scales with it.
struct Point {
    int64_t value;   // frames, or microseconds for a time
    bool samples;
};

std::optional<Point> readPoint(const wchar_t* spec)
{
    int64_t a, b, micro;
    if (!util::parseTimeSpec(spec, &a, 1000.0) || !util::parseTimeSpec(spec, &b, 2000.0) ||
        !util::parseTimeSpec(spec, &micro, 1e6))
        return std::nullopt;
    return Point{a == b && a != 0 ? a : micro, a == b && a != 0};
}

}  // namespace

std::optional<bool> trimEndIsValid(const wchar_t* start, const wchar_t* delay, const wchar_t* end)
{
    if (!end)
        return std::nullopt;
    auto e = readPoint(end);
    auto s = start || delay ? readPoint(start ? start : delay) : Point{0, false};
    if (!e || !s)
        return std::nullopt;
    if (!start)
        s->value = -s->value;
    // Zero and negative values compare the same way in either unit.
    const bool comparable = e->samples == s->samples || e->value <= 0 || s->value <= 0;
    if (!comparable)
        return std::nullopt;
    return trimEndIsValid(s->value, e->value);
}

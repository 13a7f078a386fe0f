/*
 * Builds the joined form of a tag with several values by comparing each new value with the parts
 * already in the string. The joined string is the only record of those parts, so a value that
 * itself contains the separator counts as several.
 */
#include "core/TagValues.h"

namespace {

constexpr char kSeparator[] = "; ";

bool holdsValue(const std::string& joined, const std::string& value)
{
    size_t start = 0;
    // Whole parts are compared, so "Pop" does not match "Pop Rock". In "Rock; Pop" the parts start
    // at 0 and 6; the next start, 11, lies past the size of 9 and ends the loop.
    while (start <= joined.size()) {
        size_t end = joined.find(kSeparator, start);
        if (end == std::string::npos)
            end = joined.size();
        if (joined.compare(start, end - start, value) == 0)
            return true;
        start = end + sizeof kSeparator - 1;
    }
    return false;
}

void appendValue(std::string& joined, bool& present, const std::string& value)
{
    if (value.empty())
        return;
    if (!present || joined.empty()) {
        joined = value;
        present = true;
    } else if (!holdsValue(joined, value)) {
        joined += kSeparator + value;
    }
}

} // namespace

void addTagValue(TagMap& tags, const std::string& key, const std::string& value)
{
    // try_emplace leaves an existing value untouched; a first value is stored even if empty.
    auto [entry, added] = tags.try_emplace(key, value);
    if (added)
        return;
    bool present = true;
    appendValue(entry->second, present, value);
}

std::string joinTagValues(const std::vector<std::string>& values)
{
    std::string joined;
    bool present = false;
    for (const std::string& value : values)
        appendValue(joined, present, value);
    return joined;
}

/*
 * Translates tag keys into the names of one vocabulary by binary search in constant tables, and
 * rebuilds whole tag maps under those names. normalizeTags sends each key through
 * normalizeTagName, which compacts it before the lookup, and sets track and disc numbers aside to
 * join them with their totals at the end. The searches need the tables sorted in ascending order,
 * by strcmp for text keys and by number for atoms.
 */
#include "core/TagVocabulary.h"

#include "core/StringUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

template <typename Row, size_t N>
const Row* findByKey(const Row (&table)[N], const char* key)
{
    auto it = std::lower_bound(std::begin(table), std::end(table), key,
                               [](const Row& row, const char* k) { return std::strcmp(row.key, k) < 0; });
    // lower_bound gives the first row not less than the key, which may be a different key, so
    // equality is checked separately.
    if (it == std::end(table) || std::strcmp(it->key, key) != 0)
        return nullptr;
    return it;
}

} // namespace

std::string compactTagKey(const std::string& key)
{
    std::string compact;
    compact.reserve(key.size());
    // "Album_Artist", "ALBUM ARTIST" and "album-artist" all become "albumartist". Dropping NUL
    // characters also lets the result pass through c_str() without being cut short.
    for (char c : key)
        if (c != ' ' && c != '-' && c != '_' && c != '\0')
            compact.push_back(util::asciiToLower(c));
    return compact;
}

const char* lookupTagName(const char* compactKey)
{
    const KeyToTagNameRow* row = findByKey(kKeyToTagName, compactKey);
    return row ? row->name : nullptr;
}

const char* lookupID3v2FrameName(const char* frameId)
{
    // The frame ID is matched exactly, including case; it is not compacted first.
    const KeyToTagNameRow* row = findByKey(kID3v2FrameToTagName, frameId);
    return row ? row->name : nullptr;
}

uint32_t lookupITunesAtom(const std::string& compactKey)
{
    const KeyToITunesAtomRow* row = findByKey(kKeyToITunesAtom, compactKey.c_str());
    // 0 means that the key has no atom.
    return row ? row->atom : 0;
}

const char* lookupITunesAtomName(uint32_t atom)
{
    auto end = std::end(kITunesAtomToTagName);
    auto it = std::lower_bound(std::begin(kITunesAtomToTagName), end, atom,
                               [](const ITunesAtomToTagNameRow& row, uint32_t a) { return row.atom < a; });
    if (it == end || it->atom != atom)
        return nullptr;
    return it->name;
}

std::string normalizeTagName(const char* key)
{
    std::string k = key ? key : "";
    if (const char* name = lookupTagName(compactTagKey(k).c_str()))
        return name;
    // Unknown keys keep their spaces and punctuation and only change to upper case. A null key is
    // handled as an empty one.
    return util::asciiUpper(k);
}

TagMap normalizeTags(const TagMap& tags)
{
    TagMap result;
    // 0 stands for "not seen".
    unsigned track = 0, totalTracks = 0, disc = 0, totalDiscs = 0;
    for (const auto& [key, value] : tags) {
        // Different keys can lead to the same name; for ordinary tags the one later in the map's
        // byte order then wins.
        std::string name = normalizeTagName(key.c_str());
        if (name == "track number")
            std::sscanf(value.c_str(), "%u/%u", &track, &totalTracks);
        else if (name == "TOTAL TRACKS")
            std::sscanf(value.c_str(), "%u", &totalTracks);
        else if (name == "DISC NUMBER")
            std::sscanf(value.c_str(), "%u/%u", &disc, &totalDiscs);
        else if (name == "TOTAL DISCS")
            std::sscanf(value.c_str(), "%u", &totalDiscs);
        else
            result[name] = value;
    }
    // The pair is written again from the parsed numbers: 3 and 12 give "3/12", while 3 alone gives
    // "3". A total without a number leaves no entry.
    if (track)
        result["track number"] =
            totalTracks ? util::format("%u/%u", track, totalTracks) : util::format("%u", track);
    if (disc)
        result["DISC NUMBER"] =
            totalDiscs ? util::format("%u/%u", disc, totalDiscs) : util::format("%u", disc);
    return result;
}

void setNumberPair(std::map<uint32_t, std::string>& items, uint32_t type, uint32_t number,
                   uint32_t total)
{
    // A number of 0 leaves any item already stored under type as it is, even if a total is given.
    if (number == 0)
        return;
    items[type] = total ? util::format("%u/%u", number, total) : util::format("%u", number);
}

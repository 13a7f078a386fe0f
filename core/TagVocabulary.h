// The canonical tag vocabulary: key normalisation and the tables that map format-specific keys
// (Vorbis comment names, ID3v2 frame ids, MP4 item types) to canonical names and back.
#pragma once

#include "core/TagMap.h"

#include <cstdint>
#include <map>
#include <string>

struct KeyToTagNameRow {
    const char* key;  // compact key
    const char* name; // canonical name
};
struct KeyToITunesAtomRow {
    const char* key;
    uint32_t atom; // item type, or kITunesDiscTotal / kITunesTrackTotal
};
struct ITunesAtomToTagNameRow {
    uint32_t atom;
    const char* name;
};

constexpr uint32_t kITunesDiscTotal = 1;
constexpr uint32_t kITunesTrackTotal = 2;

extern const KeyToTagNameRow kKeyToTagName[77];
extern const KeyToTagNameRow kID3v2FrameToTagName[34];
extern const KeyToITunesAtomRow kKeyToITunesAtom[68];
extern const ITunesAtomToTagNameRow kITunesAtomToTagName[49];

// The key without blanks, '-', '_' and NUL bytes, ASCII letters lower-cased.
std::string compactTagKey(const std::string& key);

// The canonical name of a key: its row in kKeyToTagName, else the key upper-cased.
std::string normalizeTagName(const char* key);

// Every key through normalizeTagName (a later key of the same canonical name wins); track and
// disc numbers merged with their totals as "n/total" or "n", dropped when the number is 0.
TagMap normalizeTags(const TagMap& tags);

// items[type] = "number/total" or "number" (total 0); nothing when number is 0.
void setNumberPair(std::map<uint32_t, std::string>& items, uint32_t type, uint32_t number,
                   uint32_t total);

// Exact-match lookups in the sorted tables; null / 0 when absent.
const char* lookupTagName(const char* compactKey);
const char* lookupID3v2FrameName(const char* frameId);
uint32_t lookupITunesAtom(const std::string& compactKey);
const char* lookupITunesAtomName(uint32_t atom);

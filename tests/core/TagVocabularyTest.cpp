/*
 * Pins down how foreign tag names, number pairs and the sorted lookup tables turn into canonical
 * names and iTunes atoms. The first tests drive the public functions with fixed input and output,
 * the table test walks each table row by row and looks the row up again through its own function,
 * and the last test samples rows and misses.
 */
#include "core/TagVocabulary.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Packs four characters big-endian: "trkn" gives 0x74726B6E. The array reference makes any other
// length a compile error, and the uint8_t casts keep bytes above 0x7F from sign-extending over the
// others.
constexpr uint32_t atom(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}
constexpr uint32_t copyrightAtom(const char (&s)[4])
{
    // The leading byte 0xA9 is the (c) sign in these item types: "alb" gives 0xA9616C62, which
    // sorts after types that begin with ASCII.
    return 0xA9000000u | uint32_t(uint8_t(s[0])) << 16 | uint32_t(uint8_t(s[1])) << 8 |
           uint8_t(s[2]);
}

} // namespace

TEST(TagVocabulary, NormalizeTagName)
{
    // Case, blanks, underscores and hyphens make no difference when a known name is matched. A
    // name that matches nothing is upper-cased with its separators kept, as "foo bar" becomes "FOO
    // BAR".
    struct Case {
        const char* key;
        const char* name;
    } cases[] = {
        {"Album Artist", "ALBUM ARTIST"}, {"ALBUM_ARTIST", "ALBUM ARTIST"},
        {"album-artist", "ALBUM ARTIST"}, {"TRACKNUMBER", "track number"},
        {"Track Number", "track number"}, {"DATE", "year"},
        {"foo bar", "FOO BAR"},           {"", ""},
        {"iTunes:cpil", "iTunes:cpil"},   {"ITUNES:CPIL", "iTunes:cpil"},
        {"compilation", "iTunes:cpil"},   {"iTunes:akID", "iTunes:akid"},
        {"lyricist", "LYRICIST"},         {"encoded by", "encoding application"},
        {"replaygain_track_gain", "REPLAYGAIN_TRACK_GAIN"},
        {"My Key", "MY KEY"},             {"tvepisodeid", "iTunes:tven"},
        {"itunes:tves", "iTunes:tves"},   {"unsynced lyrics", "LYRICS"},
        // Bytes above ASCII are left alone by the case mapping.
        {"t\xC3\xADtulo", "T\xC3\xADTULO"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeTagName(c.key), c.name) << c.key;
}

TEST(TagVocabulary, NormalizeTagsMergesNumbersAndTotals)
{
    // A total without a number is dropped, and so is a number of 0. In " 4 / 9" the leading blank
    // is skipped but the total is lost, while "7/x" keeps its 7. Cover bytes pass through
    // unchanged; they are built with an explicit length because they contain a zero.
    struct Case {
        TagMap in, out;
    } cases[] = {
        {{{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "12"}}, {{"track number", "3/12"}}},
        {{{"TRACKTOTAL", "12"}}, {}},
        {{{"DISCNUMBER", "1/2"}}, {{"DISC NUMBER", "1/2"}}},
        {{{"disc", "2"}, {"TOTALDISCS", "3"}}, {{"DISC NUMBER", "2/3"}}},
        {{{"tracknumber", "0"}, {"totaltracks", "9"}}, {}},
        {{{"track", "7/x"}}, {{"track number", "7"}}},
        {{{"track", "x"}}, {}},
        {{{"track", " 4 / 9"}}, {{"track number", "4"}}},
        // DATE and YEAR share a canonical name: the later key in key order wins.
        {{{"DATE", "1999"}, {"YEAR", "2001"}}, {{"year", "2001"}}},
        {{{"Title", "a"}, {"custom", "b"}, {"COVER ART", std::string("\0\x89PNG", 5)}},
         {{"title", "a"}, {"CUSTOM", "b"}, {"COVER ART", std::string("\0\x89PNG", 5)}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeTags(c.in), c.out);
}

TEST(TagVocabulary, SetNumberPair)
{
    std::map<uint32_t, std::string> items;
    // A total of 0 means none, so "5" is stored; the next call replaces it with "5/12".
    setNumberPair(items, atom("trkn"), 5, 0);
    EXPECT_EQ(items[atom("trkn")], "5");
    setNumberPair(items, atom("trkn"), 5, 12);
    EXPECT_EQ(items[atom("trkn")], "5/12");
    setNumberPair(items, atom("disk"), 0, 3);
    // A number of 0 stores nothing, even with a total; count() looks without creating the entry.
    EXPECT_EQ(items.count(atom("disk")), 0u);
    EXPECT_EQ(items.size(), 1u);
}

TEST(TagVocabulary, TablesAreSortedAndEveryRowIsFound)
{
    // Adding or removing a table row means updating these counts.
    EXPECT_EQ(std::size(kKeyToTagName), 77u);
    EXPECT_EQ(std::size(kID3v2FrameToTagName), 34u);
    EXPECT_EQ(std::size(kKeyToITunesAtom), 68u);
    EXPECT_EQ(std::size(kITunesAtomToTagName), 49u);
    for (size_t i = 0; i < std::size(kKeyToTagName); ++i) {
        const auto& row = kKeyToTagName[i];
        if (i) {
            // Strictly below zero rules out duplicate keys as well as disorder.
            EXPECT_LT(std::strcmp(kKeyToTagName[i - 1].key, row.key), 0) << row.key;
        }
        EXPECT_STREQ(lookupTagName(row.key), row.name);
        EXPECT_EQ(compactTagKey(row.key), row.key) << "keys are in compact form";
        EXPECT_EQ(normalizeTagName(row.key), row.name);
    }
    for (size_t i = 0; i < std::size(kID3v2FrameToTagName); ++i) {
        const auto& row = kID3v2FrameToTagName[i];
        if (i) {
            EXPECT_LT(std::strcmp(kID3v2FrameToTagName[i - 1].key, row.key), 0) << row.key;
        }
        EXPECT_EQ(std::strlen(row.key), 4u);
        EXPECT_STREQ(lookupID3v2FrameName(row.key), row.name);
    }
    for (size_t i = 0; i < std::size(kKeyToITunesAtom); ++i) {
        const auto& row = kKeyToITunesAtom[i];
        if (i) {
            EXPECT_LT(std::strcmp(kKeyToITunesAtom[i - 1].key, row.key), 0) << row.key;
        }
        EXPECT_EQ(lookupITunesAtom(row.key), row.atom) << row.key;
    }
    for (size_t i = 0; i < std::size(kITunesAtomToTagName); ++i) {
        const auto& row = kITunesAtomToTagName[i];
        if (i) {
            EXPECT_LT(kITunesAtomToTagName[i - 1].atom, row.atom) << row.name;
        }
        EXPECT_STREQ(lookupITunesAtomName(row.atom), row.name);
        EXPECT_NE(*row.name, '\0');
    }
}

TEST(TagVocabulary, SelectedRows)
{
    EXPECT_STREQ(lookupID3v2FrameName("TCOP"), "copyright");
    EXPECT_STREQ(lookupID3v2FrameName("TDOR"), "ORIGINAL RELEASE DATE");
    EXPECT_EQ(lookupID3v2FrameName("TXXX"), nullptr);
    EXPECT_EQ(lookupITunesAtom("album"), copyrightAtom("alb"));
    // A miss is 0 for atoms and null for names; this key needs its itunes: prefix to be found.
    EXPECT_EQ(lookupITunesAtom("xid"), 0u);
    EXPECT_EQ(lookupITunesAtom("itunes:xid"), atom("xid "));
    EXPECT_EQ(lookupITunesAtom("disctotal"), kITunesDiscTotal);
    EXPECT_EQ(lookupITunesAtom("tracktotal"), kITunesTrackTotal);
    EXPECT_EQ(lookupITunesAtom("itunes:tves"), atom("tves"));
    EXPECT_EQ(lookupITunesAtom(compactTagKey("Cover Art")), atom("covr"));
    // The embedded zero is dropped by compaction; the explicit length of 6 carries it into the
    // string.
    EXPECT_EQ(lookupITunesAtom(compactTagKey(std::string("ti\0tle", 6))), copyrightAtom("nam"));
    EXPECT_STREQ(lookupITunesAtomName(atom("tves")), "iTunes:tves");
    EXPECT_STREQ(lookupITunesAtomName(copyrightAtom("wrt")), "composer");
    // The atom table spells it akID, whereas normalizeTagName() returns iTunes:akid.
    EXPECT_STREQ(lookupITunesAtomName(atom("akID")), "iTunes:akID");
    EXPECT_EQ(lookupITunesAtomName(atom("zzzz")), nullptr);
    // The (c) items sort after every other type.
    EXPECT_EQ(kITunesAtomToTagName[std::size(kITunesAtomToTagName) - 1].atom, copyrightAtom("wrt"));
}

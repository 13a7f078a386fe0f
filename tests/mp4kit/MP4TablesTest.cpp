// Enumeration tables, the language and data-type properties, image signatures and item lists.

#include "mp4kit/mp4itmf_list.h"
#include "mp4kit/mp4property_enum.h"
#include "mp4kit/mp4tables.h"
#include "Mp4kitTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace mp4kit::impl;
using namespace mp4test;

// Checks the fixed tables that map numeric codes to a compact and a formal name, then the code
// built on them: the properties that read, write and dump such codes. Table lookups go both ways,
// toString from value to name and toType from text to value, and the dump test shows the formal
// names reaching the log. Image type detection from leading bytes and the release of item lists
// are tested on their own. Properties work on in-memory streams supplied by Fixture, so no test
// here needs a file on disk.
TEST(MP4Tables, SizesAndTellingRows)
{
    EXPECT_EQ(kBasicTypeTable.size(), 20u);
    EXPECT_EQ(kGenreTable.size(), 127u);
    EXPECT_EQ(kMediaKindTable.size(), 8u);
    EXPECT_EQ(kAccountKindTable.size(), 2u);
    EXPECT_EQ(kStorefrontTable.size(), 22u);
    EXPECT_EQ(kContentRatingTable.size(), 4u);
    EXPECT_EQ(kLanguageCodeTable.size(), 484u);

    struct Row {
        int32_t value;
        const char* compact;
        const char* formal;
    };
    // The values do not follow the alphabetical order of the compact codes: zho is 79, ahead of
    // eng at 123, while ell at 164 comes after it. A table re-sorted by code would therefore give
    // wrong values even though its size stayed the same.
    const Row languages[] = {
        {1, "aar", "Afar"},
        {79, "zho", "Chinese"},
        {123, "eng", "English"},
        {150, "deu", "German"},
        {164, "ell", "Greek, Modern (1453-)"},
        {281, "mis", "Uncoded languages"},
        {291, "mul", "Multiple languages"},
        {313, "nob", "Bokmål, Norwegian; Norwegian Bokmål"},
        {400, "spa", "Spanish; Castilian"},
        {453, "und", "Undetermined"},
        {483, "zxx", "No linguistic content; Not applicable"},
        {484, "zza", "Zaza; Dimili; Dimli; Kirdki; Kirmanjki; Zazaki"},
    };
    for (const auto& r : languages) {
        EXPECT_EQ(kLanguageCodeTable.toString(LanguageCode(r.value)), r.compact);
        EXPECT_EQ(kLanguageCodeTable.toString(LanguageCode(r.value), true), r.formal);
        EXPECT_EQ(kLanguageCodeTable.toType(r.compact), r.value);
    }
    const Row genres[] = {{1, "blues", "Blues"},        {15, "rnb", "R&B"},         {61, "top40", "Top 40"},
                          {79, "rocknroll", "Rock & Roll"}, {124, "acapella", "A capella"},
                          {126, "dancehall", "Dance Hall"}, {255, "none", "none"}};
    for (const auto& r : genres) {
        EXPECT_EQ(kGenreTable.toString(GenreType(r.value)), r.compact);
        EXPECT_EQ(kGenreTable.toString(GenreType(r.value), true), r.formal);
    }
    EXPECT_EQ(kBasicTypeTable.toString(BT_DATETIME, true), "date/time");
    EXPECT_EQ(kMediaKindTable.toString(StikType(10), true), "TV Show");
    EXPECT_EQ(kAccountKindTable.toString(AT_AOL, true), "AOL");
}

TEST(MP4Tables, LookupsByNameAndValue)
{
    struct Case {
        const char* text;
        int32_t expected;
    };
    // Text that matches no whole name may still be the beginning of exactly one. "instrumental" is
    // a name and also the beginning of a longer one, so the exact match has to win for it to give
    // 34. "hip" is completed to 8, but "Hip" fails because ignoring case applies to whole names
    // and not to beginnings. Blanks are not trimmed, so "rock " finds nothing.
    const Case genres[] = {
        {"Rock", 18}, {"rock", 18}, {"ROCK", 18},   // exact, ignoring case
        {"instrumentalr", 48},                       // the one name with that beginning
        {"instrumental", 34},                        // an exact name before any prefix search
        {"rock ", 0}, {"heavy", 0},
        {"18", 18},                                   // a number that is a value
        {"0", 0},                                     // not a value: the name search finds nothing
        {"Hip", 0},                                   // prefixes compare with case
        {"hip", 8},
    };
    for (const auto& c : genres)
        EXPECT_EQ(kGenreTable.toType(c.text), c.expected) << c.text;

    EXPECT_EQ(kContentRatingTable.toType("explicit"), CR_EXPLICIT);
    // Two values share this name, and toType gives CR_EXPLICIT for it. Turning CR_EXPLICIT_OLD
    // into text and back therefore yields a different value.
    EXPECT_EQ(kContentRatingTable.toString(CR_EXPLICIT_OLD), "explicit");
    EXPECT_EQ(kContentRatingTable.toString(ContentRating(3)), "UNDEFINED(3)");
    EXPECT_EQ(kLanguageCodeTable.toType("ENG"), ILC_ENG);
    EXPECT_EQ(kLanguageCodeTable.toType("en"), ILC_UNDEFINED); // several codes begin with en
    EXPECT_EQ(kLanguageCodeTable.toType("qaa"), ILC_UNDEFINED);
    EXPECT_EQ(kLanguageCodeTable.toString(ILC_UNDEFINED, true), "UNDEFINED(0)");
    EXPECT_EQ(kStorefrontTable.toType("143443"), 143443);
    // The storefront table knows Germany as "ger", while the language table above uses "deu" for
    // German, so a code from one table cannot be assumed to work in the other.
    EXPECT_EQ(kStorefrontTable.toType("deu"), CC_UNDEFINED);
    EXPECT_EQ(kStorefrontTable.toType("ger"), 143443);
    EXPECT_EQ(kMediaKindTable.toType("movie"), 9);
    EXPECT_EQ(kMediaKindTable.toType("Movie"), 9);
    EXPECT_EQ(kBasicTypeTable.toType("jpeg"), BT_JPEG);

    LessIgnoreCase less;
    // Neither spelling orders before the other, which is how an ordered container recognises equal
    // keys; a true result in either direction would make them two separate entries.
    EXPECT_FALSE(less("Rock", "ROCK"));
    EXPECT_FALSE(less("ROCK", "Rock"));
    EXPECT_TRUE(less("roc", "rock"));
    // Z is 0x5a and the underscore 0x5f. Folding to lower case instead would turn Z into 0x7a and
    // reverse the result.
    EXPECT_TRUE(less("Z", "_")); // letters order by their upper-case codes
}

TEST(MP4Tables, ImageSignatures)
{
    struct Case {
        const char* bytes;
        BasicType type;
    };
    const Case cases[] = {
        {"ff d8 ff e1", BT_JPEG},
        {"47 49 46 38 39 61 01", BT_GIF},
        {"47 49 46 38 37 61", BT_GIF},
        {"89 50 4e 47 0d 0a 1a 0a 00", BT_PNG},
        {"42 4d 00", BT_BMP},
        {"42", BT_IMPLICIT}, // the signature is longer than the buffer
        {"47 49 46 38 38 61", BT_IMPLICIT},
        {"", BT_IMPLICIT},
    };
    for (const auto& c : cases) {
        Bytes b = unhex(c.bytes);
        // The empty case passes a size of 0 with a pointer that may be null, so the size has to be
        // tested before the bytes are compared. Bytes behind a matching signature do not matter.
        EXPECT_EQ(ImageTypeOfSignature(b.data(), b.size()), c.type) << c.bytes;
    }
}

TEST(MP4EnumProperties, LanguageAndDataTypeCodes)
{
    struct Case {
        const char* bytes;
        LanguageCode value;
        const char* written;
    };
    // The code packs three letters into 5 bits each, counted from a = 1. 0x15c7 splits into 5, 14
    // and 7, which is e, n, g. Reading 0x95c7 gives the same letters, and writing it back clears
    // the top bit.
    const Case cases[] = {
        {"15 c7", ILC_ENG, "15 c7"},
        {"55 c4", ILC_UND, "55 c4"},
        {"00 00", ILC_UNDEFINED, "00 00"},
        {"95 c7", ILC_ENG, "15 c7"}, // the top bit is ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Fixture r(unhex(c.bytes));
        MP4LanguageCodeProperty p(r, "language", ILC_UND);
        p.SetImplicit(); // ignored by this kind
        p.Read(r.file);
        EXPECT_EQ(p.GetValue(), c.value);
        // A second stream starts out empty, so written() holds just the property's own two bytes.
        // Write goes to the file it is given, not to the owner's file.
        Fixture w;
        p.Write(w.file);
        EXPECT_EQ(hex(w.written()), c.written);
    }

    Fixture r(unhex("0d"));
    MP4BasicTypeProperty type(r, "typeCode", BT_UNDEFINED);
    EXPECT_EQ(type.GetCount(), 1u);
    type.Read(r.file);
    EXPECT_EQ(type.GetValue(), BT_JPEG);

    ScopedVerbosity v(MP4_LOG_VERBOSE1);
    MP4LanguageCodeProperty eng(r, "language", ILC_ENG);
    MP4LanguageCodeProperty odd(r, "language", LanguageCode(999));
    MP4BasicTypeProperty unknown(r, "typeCode", BasicType(99));
    testing::internal::CaptureStdout();
    // Dump shows the formal name followed by the code as stored. Value 999 has no row and no
    // letters to pack, so its code is 0x0000, whereas the one-byte data type keeps its number: 99
    // appears as 0x63.
    eng.Dump(0, false);
    odd.Dump(0, false);
    type.Dump(0, false);
    unknown.Dump(0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\"<callbacks>\": language = English (0x15c7)\n"
                                                      "\"<callbacks>\": language = UNDEFINED(999) (0x0000)\n"
                                                      "\"<callbacks>\": typeCode = JPEG (0x0d)\n"
                                                      "\"<callbacks>\": typeCode = UNDEFINED(99) (0x63)\n");
}

TEST(MP4ItmfItemList, FreeReleasesEverything)
{
    MP4ItmfItemListFree(nullptr);

    // Zeroed memory is a valid empty list, with size 0 and no elements. The list structure itself
    // is released too, so it must come from the heap.
    auto* empty = static_cast<MP4ItmfItemList_s*>(calloc(1, sizeof(MP4ItmfItemList_s)));
    MP4ItmfItemListFree(empty);

    // The list owns everything hung below it: the element array, the strings of each item, its
    // data array and each value buffer. Fields not set here stay null from calloc and must be
    // tolerated by the release.
    auto* list = static_cast<MP4ItmfItemList_s*>(calloc(1, sizeof(MP4ItmfItemList_s)));
    list->size = 2;
    list->elements = static_cast<MP4ItmfItem*>(calloc(2, sizeof(MP4ItmfItem)));
    list->elements[0].code = strdup("----");
    list->elements[0].mean = strdup("com.apple.iTunes");
    list->elements[0].name = strdup("iTunSMPB");
    list->elements[0].dataList.size = 2;
    list->elements[0].dataList.elements = static_cast<MP4ItmfData*>(calloc(2, sizeof(MP4ItmfData)));
    list->elements[0].dataList.elements[0].value = static_cast<uint8_t*>(malloc(4));
    list->elements[0].dataList.elements[1].value = static_cast<uint8_t*>(malloc(8));
    // The hex escape ends before the n, which is no hex digit, so the code is the four bytes a9,
    // n, a, m.
    list->elements[1].code = strdup("\xa9nam");

    // Clearing an item releases its contents but not the item, which lies inside the element
    // array. The pointer has to be reset to null because MP4ItmfItemListFree still visits this
    // item and would otherwise free the string again.
    MP4ItmfItemClear(&list->elements[1]);
    EXPECT_EQ(list->elements[1].code, nullptr);
    MP4ItmfItemListFree(list); // the sanitizer build checks that nothing leaks or is freed twice
}

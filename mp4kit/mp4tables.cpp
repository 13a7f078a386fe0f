// The item vocabularies: data types, genres, media kinds, account kinds, storefronts and
// content ratings, and the artwork signatures.

#include "mp4kit/mp4tables.h"

#include <cstring>

namespace mp4kit::impl {

namespace {

// Each row holds a value, a short name and a long name. In this and the other vocabularies below,
// short names use only lower-case letters and digits, while long names keep capitals, spaces and
// punctuation, as in "utf8" and "UTF-8". Every row array here closes with its undefined value, so
// new rows belong before that one. BT_IMPLICIT is an ordinary named row, distinct from the closing
// BT_UNDEFINED.
const BasicTypeTable::Entry kBasicTypeEntries[] = {
    {BT_IMPLICIT, "implicit", "implicit"},
    {BT_UTF8, "utf8", "UTF-8"},
    {BT_UTF16, "utf16", "UTF-16"},
    {BT_SJIS, "sjis", "S/JIS"},
    {BT_HTML, "html", "HTML"},
    {BT_XML, "xml", "XML"},
    {BT_UUID, "uuid", "UUID"},
    {BT_ISRC, "isrc", "ISRC"},
    {BT_MI3P, "mi3p", "MI3P"},
    {BT_GIF, "gif", "GIF"},
    {BT_JPEG, "jpeg", "JPEG"},
    {BT_PNG, "png", "PNG"},
    {BT_URL, "url", "URL"},
    {BT_DURATION, "duration", "duration"},
    {BT_DATETIME, "datetime", "date/time"},
    {BT_GENRES, "genres", "genres"},
    {BT_INTEGER, "integer", "integer"},
    {BT_RIAAPA, "riaapa", "RIAA-PA"},
    {BT_UPC, "upc", "UPC"},
    {BT_BMP, "bmp", "BMP"},
    {BT_UNDEFINED, "", ""},
};

// Values 1 to 126 are the ID3v1 genres, each one higher than its ID3v1 number.
const GenreTable::Entry kGenreEntries[] = {
    {GenreType(1), "blues", "Blues"},
    {GenreType(2), "classicrock", "Classic Rock"},
    {GenreType(3), "country", "Country"},
    {GenreType(4), "dance", "Dance"},
    {GenreType(5), "disco", "Disco"},
    {GenreType(6), "funk", "Funk"},
    {GenreType(7), "grunge", "Grunge"},
    {GenreType(8), "hiphop", "Hip-Hop"},
    {GenreType(9), "jazz", "Jazz"},
    {GenreType(10), "metal", "Metal"},
    {GenreType(11), "newage", "New Age"},
    {GenreType(12), "oldies", "Oldies"},
    {GenreType(13), "other", "Other"},
    {GenreType(14), "pop", "Pop"},
    {GenreType(15), "rnb", "R&B"},
    {GenreType(16), "rap", "Rap"},
    {GenreType(17), "reggae", "Reggae"},
    {GenreType(18), "rock", "Rock"},
    {GenreType(19), "techno", "Techno"},
    {GenreType(20), "industrial", "Industrial"},
    {GenreType(21), "alternative", "Alternative"},
    {GenreType(22), "ska", "Ska"},
    {GenreType(23), "deathmetal", "Death Metal"},
    {GenreType(24), "pranks", "Pranks"},
    {GenreType(25), "soundtrack", "Soundtrack"},
    {GenreType(26), "eurotechno", "Euro-Techno"},
    {GenreType(27), "ambient", "Ambient"},
    {GenreType(28), "triphop", "Trip-Hop"},
    {GenreType(29), "vocal", "Vocal"},
    {GenreType(30), "jazzfunk", "Jazz+Funk"},
    {GenreType(31), "fusion", "Fusion"},
    {GenreType(32), "trance", "Trance"},
    {GenreType(33), "classical", "Classical"},
    {GenreType(34), "instrumental", "Instrumental"},
    {GenreType(35), "acid", "Acid"},
    {GenreType(36), "house", "House"},
    {GenreType(37), "game", "Game"},
    {GenreType(38), "soundclip", "Sound Clip"},
    {GenreType(39), "gospel", "Gospel"},
    {GenreType(40), "noise", "Noise"},
    {GenreType(41), "alternativerock", "Alternative Rock"},
    {GenreType(42), "bass", "Bass"},
    {GenreType(43), "soul", "Soul"},
    {GenreType(44), "punk", "Punk"},
    {GenreType(45), "space", "Space"},
    {GenreType(46), "meditative", "Meditative"},
    {GenreType(47), "instrumentalpop", "Instrumental Pop"},
    {GenreType(48), "instrumentalrock", "Instrumental Rock"},
    {GenreType(49), "ethnic", "Ethnic"},
    {GenreType(50), "gothic", "Gothic"},
    {GenreType(51), "darkwave", "Darkwave"},
    {GenreType(52), "technoindustrial", "Techno-Industrial"},
    {GenreType(53), "electronic", "Electronic"},
    {GenreType(54), "popfolk", "Pop-Folk"},
    {GenreType(55), "eurodance", "Eurodance"},
    {GenreType(56), "dream", "Dream"},
    {GenreType(57), "southernrock", "Southern Rock"},
    {GenreType(58), "comedy", "Comedy"},
    {GenreType(59), "cult", "Cult"},
    {GenreType(60), "gangsta", "Gangsta"},
    {GenreType(61), "top40", "Top 40"},
    {GenreType(62), "christianrap", "Christian Rap"},
    {GenreType(63), "popfunk", "Pop/Funk"},
    {GenreType(64), "jungle", "Jungle"},
    {GenreType(65), "nativeamerican", "Native American"},
    {GenreType(66), "cabaret", "Cabaret"},
    {GenreType(67), "newwave", "New Wave"},
    {GenreType(68), "psychedelic", "Psychedelic"},
    {GenreType(69), "rave", "Rave"},
    {GenreType(70), "showtunes", "Showtunes"},
    {GenreType(71), "trailer", "Trailer"},
    {GenreType(72), "lofi", "Lo-Fi"},
    {GenreType(73), "tribal", "Tribal"},
    {GenreType(74), "acidpunk", "Acid Punk"},
    {GenreType(75), "acidjazz", "Acid Jazz"},
    {GenreType(76), "polka", "Polka"},
    {GenreType(77), "retro", "Retro"},
    {GenreType(78), "musical", "Musical"},
    {GenreType(79), "rocknroll", "Rock & Roll"},
    {GenreType(80), "hardrock", "Hard Rock"},
    {GenreType(81), "folk", "Folk"},
    {GenreType(82), "folkrock", "Folk-Rock"},
    {GenreType(83), "nationalfolk", "National Folk"},
    {GenreType(84), "swing", "Swing"},
    {GenreType(85), "fastfusion", "Fast Fusion"},
    {GenreType(86), "bebob", "Bebob"},
    {GenreType(87), "latin", "Latin"},
    {GenreType(88), "revival", "Revival"},
    {GenreType(89), "celtic", "Celtic"},
    {GenreType(90), "bluegrass", "Bluegrass"},
    {GenreType(91), "avantgarde", "Avantgarde"},
    {GenreType(92), "gothicrock", "Gothic Rock"},
    {GenreType(93), "progressiverock", "Progressive Rock"},
    {GenreType(94), "psychedelicrock", "Psychedelic Rock"},
    {GenreType(95), "symphonicrock", "Symphonic Rock"},
    {GenreType(96), "slowrock", "Slow Rock"},
    {GenreType(97), "bigband", "Big Band"},
    {GenreType(98), "chorus", "Chorus"},
    {GenreType(99), "easylistening", "Easy Listening"},
    {GenreType(100), "acoustic", "Acoustic"},
    {GenreType(101), "humour", "Humour"},
    {GenreType(102), "speech", "Speech"},
    {GenreType(103), "chanson", "Chanson"},
    {GenreType(104), "opera", "Opera"},
    {GenreType(105), "chambermusic", "Chamber Music"},
    {GenreType(106), "sonata", "Sonata"},
    {GenreType(107), "symphony", "Symphony"},
    {GenreType(108), "bootybass", "Booty Bass"},
    {GenreType(109), "primus", "Primus"},
    {GenreType(110), "porngroove", "Porn Groove"},
    {GenreType(111), "satire", "Satire"},
    {GenreType(112), "slowjam", "Slow Jam"},
    {GenreType(113), "club", "Club"},
    {GenreType(114), "tango", "Tango"},
    {GenreType(115), "samba", "Samba"},
    {GenreType(116), "folklore", "Folklore"},
    {GenreType(117), "ballad", "Ballad"},
    {GenreType(118), "powerballad", "Power Ballad"},
    {GenreType(119), "rhythmicsoul", "Rhythmic Soul"},
    {GenreType(120), "freestyle", "Freestyle"},
    {GenreType(121), "duet", "Duet"},
    {GenreType(122), "punkrock", "Punk Rock"},
    {GenreType(123), "drumsolo", "Drum Solo"},
    {GenreType(124), "acapella", "A capella"},
    {GenreType(125), "eurohouse", "Euro-House"},
    {GenreType(126), "dancehall", "Dance Hall"},
    {GENRE_NONE, "none", "none"},
    {GENRE_UNDEFINED, "", ""},
};

// The values have gaps, so a value is not a row index: 6 stands at index 3 and 14 at index 7.
// Values 0 and 9 share the long name "Movie", and only the short names "oldmovie" and "movie" tell
// them apart. Keep the short names distinct when adding a row.
const MediaKindTable::Entry kMediaKindEntries[] = {
    {StikType(0), "oldmovie", "Movie"},
    {StikType(1), "normal", "Normal"},
    {StikType(2), "audiobook", "Audio Book"},
    {StikType(6), "musicvideo", "Music Video"},
    {StikType(9), "movie", "Movie"},
    {StikType(10), "tvshow", "TV Show"},
    {StikType(11), "booklet", "Booklet"},
    {StikType(14), "ringtone", "Ringtone"},
    {STIK_UNDEFINED, "", ""},
};

// The values come from the enumerators rather than from literals as in the media kinds, so
// renumbering the enumeration changes these rows with it.
const AccountKindTable::Entry kAccountKindEntries[] = {
    {AT_ITUNES, "itunes", "iTunes"},
    {AT_AOL, "aol", "AOL"},
    {AT_UNDEFINED, "", ""},
};

// The codes run without a gap from 143441 to 143462, one row each, so a row's index is its code
// less 143441: "gbr" is 143444 and stands at index 3. The short names are three-letter codes
// chosen per country, and "ger" shows that they do not always follow the ISO 3166 form, which is
// "deu". Take them from the rows instead of deriving them from a country list.
const StorefrontTable::Entry kStorefrontEntries[] = {
    {CountryCode(143441), "usa", "United States"},
    {CountryCode(143442), "fra", "France"},
    {CountryCode(143443), "ger", "Germany"},
    {CountryCode(143444), "gbr", "United Kingdom"},
    {CountryCode(143445), "aut", "Austria"},
    {CountryCode(143446), "bel", "Belgium"},
    {CountryCode(143447), "fin", "Finland"},
    {CountryCode(143448), "grc", "Greece"},
    {CountryCode(143449), "irl", "Ireland"},
    {CountryCode(143450), "ita", "Italy"},
    {CountryCode(143451), "lux", "Luxembourg"},
    {CountryCode(143452), "nld", "Netherlands"},
    {CountryCode(143453), "prt", "Portugal"},
    {CountryCode(143454), "esp", "Spain"},
    {CountryCode(143455), "can", "Canada"},
    {CountryCode(143456), "swe", "Sweden"},
    {CountryCode(143457), "nor", "Norway"},
    {CountryCode(143458), "dnk", "Denmark"},
    {CountryCode(143459), "che", "Switzerland"},
    {CountryCode(143460), "aus", "Australia"},
    {CountryCode(143461), "nzl", "New Zealand"},
    {CountryCode(143462), "jpn", "Japan"},
    {CC_UNDEFINED, "", ""},
};

// Both 1 and 4 print as "explicit"; the name maps to 1, the first row.
const ContentRatingTable::Entry kContentRatingEntries[] = {
    {CR_NONE, "none", "None"},
    {CR_EXPLICIT, "explicit", "Explicit"},
    {CR_CLEAN, "clean", "Clean"},
    {CR_EXPLICIT_OLD, "explicit", "Explicit"},
    {CR_UNDEFINED, "", ""},
};

} // namespace

// Defined after their rows, in the same file, so that the rows are built first.
const BasicTypeTable kBasicTypeTable(kBasicTypeEntries);
// Built over 128 rows: the 126 numbered genres, then GENRE_NONE and GENRE_UNDEFINED. A numbered
// genre stands one place below its value, so 18, "rock", is at index 17, and its ID3v1 number is
// 17 as well. "none" is a name of its own and is kept apart from the undefined value.
const GenreTable kGenreTable(kGenreEntries);
// Both movie kinds keep their own value through the short names: "oldmovie" belongs to 0 and
// "movie" to 9.
const MediaKindTable kMediaKindTable(kMediaKindEntries);
// Two named kinds stand before the undefined row.
const AccountKindTable kAccountKindTable(kAccountKindEntries);
// The row values are the full six-digit codes, so an index such as 0 is not a storefront value;
// the first one is 143441.
const StorefrontTable kStorefrontTable(kStorefrontEntries);
// The shared name makes a trip through text lossy: CR_EXPLICIT_OLD, 4, prints as "explicit", and
// that name maps back to CR_EXPLICIT, 1. Swapping the two rows would change which value the name
// yields.
const ContentRatingTable kContentRatingTable(kContentRatingEntries);

// Each signature is given with its length, which must equal the number of bytes in the literal: a
// larger count would read past it and a smaller one would weaken the match. GIF has two rows
// because its two versions differ in the fifth byte. No signature here is the beginning of
// another, so the order of the image rows does not affect the result. The BT_UNDEFINED row must
// stay last, because the search stops there.
const ImageSignature kImageSignatureTable[] = {
    {BT_BMP, std::string("\x42\x4d", 2)},
    {BT_GIF, std::string("GIF87a", 6)},
    {BT_GIF, std::string("GIF89a", 6)},
    {BT_JPEG, std::string("\xff\xd8\xff", 3)},
    {BT_PNG, std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a", 8)},
    {BT_UNDEFINED, std::string()},
};

// Tells an image's type from its leading bytes alone; what follows the signature is not examined,
// so a match does not show that the image is complete or can be decoded. Data beginning ff d8 ff
// e0 matches the three-byte JPEG row whatever comes after.
BasicType ImageTypeOfSignature(const uint8_t* bytes, size_t size)
{
    // The loop has no other bound than the BT_UNDEFINED row. An image row added after that one
    // would never be tried, and without it the search would run off the array.
    for (const ImageSignature* row = kImageSignatureTable; row->type != BT_UNDEFINED; row++) {
        const std::string& sig = row->signature;
        // The length is tested first so that memcmp never reads beyond the input: the 5 bytes
        // "GIF87" are refused by the 6-byte GIF rows without being compared. The image signatures
        // are at least 2 bytes long, so with a size of 0 the bytes are not read at all.
        if (sig.size() <= size && memcmp(sig.data(), bytes, sig.size()) == 0)
            return row->type;
    }
    // Unrecognised data, including data too short for its signature, gives BT_IMPLICIT and not the
    // BT_UNDEFINED that closes the table. Callers must therefore test for BT_IMPLICIT to detect
    // that nothing matched.
    return BT_IMPLICIT;
}

} // namespace mp4kit::impl

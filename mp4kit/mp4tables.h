#pragma once
// The library's fixed vocabularies: item data types, genres, media kinds, account kinds,
// storefronts, content ratings, ISO 639-2 languages, and the image signatures of artwork.

#include "mp4kit/mp4enum.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mp4kit::impl {

// Data type of an item's 'data' atom.
enum BasicType : int32_t {
    BT_IMPLICIT = 0,
    BT_UTF8 = 1,
    BT_UTF16 = 2,
    BT_SJIS = 3,
    BT_HTML = 6,
    BT_XML = 7,
    BT_UUID = 8,
    BT_ISRC = 9,
    BT_MI3P = 10,
    BT_GIF = 12,
    BT_JPEG = 13,
    BT_PNG = 14,
    BT_URL = 15,
    BT_DURATION = 16,
    BT_DATETIME = 17,
    BT_GENRES = 18,
    BT_INTEGER = 21,
    BT_RIAAPA = 24,
    BT_UPC = 25,
    BT_BMP = 27,
    BT_UNDEFINED = 255,
};

enum GenreType : int32_t { GENRE_UNDEFINED = 0, GENRE_NONE = 255 };
enum StikType : int32_t { STIK_UNDEFINED = 255 };
enum AccountType : int32_t { AT_ITUNES = 0, AT_AOL = 1, AT_UNDEFINED = 255 };
enum CountryCode : int32_t { CC_UNDEFINED = 0 };
enum ContentRating : int32_t { CR_NONE = 0, CR_EXPLICIT = 1, CR_CLEAN = 2, CR_EXPLICIT_OLD = 4, CR_UNDEFINED = 255 };
// Value = position in the ISO 639-2 code list, counting from 1.
enum LanguageCode : int32_t { ILC_UNDEFINED = 0, ILC_ENG = 123, ILC_UND = 453 };

using BasicTypeTable = Enum<BasicType, BT_UNDEFINED>;
using GenreTable = Enum<GenreType, GENRE_UNDEFINED>;
using MediaKindTable = Enum<StikType, STIK_UNDEFINED>;
using AccountKindTable = Enum<AccountType, AT_UNDEFINED>;
using StorefrontTable = Enum<CountryCode, CC_UNDEFINED>;
using ContentRatingTable = Enum<ContentRating, CR_UNDEFINED>;
using LanguageCodeTable = Enum<LanguageCode, ILC_UNDEFINED>;

extern const BasicTypeTable kBasicTypeTable;
extern const GenreTable kGenreTable;
extern const MediaKindTable kMediaKindTable;
extern const AccountKindTable kAccountKindTable;
extern const StorefrontTable kStorefrontTable;
extern const ContentRatingTable kContentRatingTable;
extern const LanguageCodeTable kLanguageCodeTable;

// Artwork signatures, ended by a row of type BT_UNDEFINED with an empty signature.
struct ImageSignature {
    BasicType type;
    std::string signature;
};
extern const ImageSignature kImageSignatureTable[];

// The type of the first signature that the buffer starts with; BT_IMPLICIT when none does.
BasicType ImageTypeOfSignature(const uint8_t* bytes, size_t size);

} // namespace mp4kit::impl

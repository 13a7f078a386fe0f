// iTunes-style items: each tag becomes an item of moov.udta.meta.ilst named by a four-character
// code with one data atom of a fixed data type, or a free-form "----" item (mean
// "com.apple.iTunes", name = the key); images become data atoms of one covr item.
#include "m4a/MP4SinkBase.h"

#include "core/StringUtils.h"
#include "core/TagVocabulary.h"
#include "m4a/MP4Helpers.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_enum.h"
#include "mp4kit/mp4tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace mp4kit::impl;

namespace {

// Packs a four-character name into the 32-bit code that keys the setter table and the items map.
// writeItems() unpacks such a code with the first character in the top byte.
constexpr uint32_t fcc(const char* s) { return ATOMID(s); }

// Type codes for data.typeCode: 0 goes with the packed number pairs, genre codes and the "Encoding
// Params" item, 1 with text, 21 with big-endian integers.
constexpr uint8_t kTypeImplicit = 0;
constexpr uint8_t kTypeUtf8 = 1;
constexpr uint8_t kTypeInteger = 21;

// Cuts the string at its first embedded NUL, because construction from c_str() stops there; a
// string without one comes back whole.
std::string untilNul(const std::string& s) { return std::string(s.c_str()); }

// Appends the low `bytes` bytes of value, most significant first, and drops higher bits: value
// 0x0102 with a width of 2 appends 01 02.
void putBE(std::string& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char(uint8_t(value >> (8 * i))));
}

// The type check is what makes the static_cast valid. A mismatch throws a pointer to a
// heap-allocated Exception, so a handler has to catch Exception*, not a reference.
MP4BytesProperty* bytesProperty(MP4Atom* atom, const char* path)
{
    MP4Property* p = mp4help::property(atom, path);
    if (p->GetType() != BytesProperty)
        throw new Exception(std::string("type mismatch - property ") + path);
    return static_cast<MP4BytesProperty*>(p);
}

void setTypeCode(MP4Atom* data, uint8_t typeCode)
{
    MP4Property* p = mp4help::property(data, "data.typeCode");
    if (p->GetType() != BasicTypeProperty)
        throw new Exception("type mismatch - property data.typeCode");
    static_cast<MP4BasicTypeProperty*>(p)->SetValue(BasicType(typeCode));
}

// Passes an explicit length, so NUL bytes inside the string are stored too; callers that want the
// text cut use untilNul() first.
void setBytes(MP4Atom* atom, const char* path, const std::string& bytes)
{
    bytesProperty(atom, path)->SetValue(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
}

// The numeric items' text: a leading number read by the C scanner.
template <typename T>
bool scanNumber(const std::string& value, const char* format, T& out)
{
    // Text behind the number is ignored, so "12abc" gives 12. On failure out keeps its old value,
    // and format has to match the type T exactly.
    return std::sscanf(value.c_str(), format, &out) == 1;
}

} // namespace

namespace util {

MP4Atom* findOrCreateIlstData(MP4File& file, const char* name, uint8_t typeCode)
{
    MP4Atom* root = file.GetRootAtom();
    std::string path = util::format("moov.udta.meta.ilst.%s.data", name);
    MP4Atom* data = root->FindAtom(path.c_str());
    // A data atom that already exists is returned with its present type code; typeCode applies to
    // a newly made one.
    if (data && ATOMID(data->GetType()) == ATOMID("data"))
        return data;
    MP4Atom* moov = root->FindAtom("moov");
    // Without a moov atom there is nothing to attach the item to, so item stays null and the
    // caller gets null instead of an exception.
    MP4Atom* item = moov ? file.AddDescendantAtoms(moov, util::format("udta.meta.ilst.%s", name).c_str()) : nullptr;
    if (!item)
        return nullptr;
    data = file.AddChildAtom(item, "data");
    setTypeCode(data, typeCode);
    if (MP4Atom* hdlr = root->FindAtom("moov.udta.meta.hdlr")) {
        // The four letters are followed by eight zero bytes from the array's initialization, and
        // all twelve are written.
        static const uint8_t kReserved[12] = {'a', 'p', 'p', 'l'};
        bytesProperty(hdlr, "hdlr.reserved2")->SetValue(kReserved, sizeof kReserved);
    }
    return data;
}

// The result says equal or not equal. It is no ordering, since a difference in size gives 1
// whichever side is longer.
int compareBytesProperty(MP4BytesProperty* property, const std::string& value)
{
    const uint8_t* bytes = property->PeekValue(0);
    uint32_t size = property->GetValueSize(0);
    if (size != value.size())
        return 1;
    // Two empty values compare equal without memcmp, so the pointer of an empty property is never
    // read.
    return size ? std::memcmp(bytes, value.data(), size) : 0;
}

} // namespace util

#define ITEM(code, fn) {fcc(code), &MP4SinkBase::fn}
// Maps an item code to the method that encodes its value. The row with the null setter ends the
// scan in writeItems(), so the 50 rows are 49 items and the terminator; a new item needs the array
// size raised as well. The literals are split after "\xA9" because a hex escape would otherwise
// swallow following letters such as "a" or "A" as further digits.
const MP4SinkBase::IlstItemSetter MP4SinkBase::kIlstItemSetters[50] = {
    ITEM("\xA9" "alb", setTextItem), ITEM("aART", setTextItem), ITEM("\xA9" "ART", setTextItem),
    ITEM("\xA9" "cmt", setTextItem), ITEM("\xA9" "wrt", setTextItem), ITEM("cprt", setTextItem),
    ITEM("\xA9" "day", setTextItem), ITEM("desc", setTextItem), ITEM("\xA9" "grp", setTextItem),
    ITEM("ldes", setTextItem), ITEM("\xA9" "lyr", setTextItem), ITEM("\xA9" "nam", setTextItem),
    ITEM("\xA9" "too", setTextItem),
    ITEM("trkn", setTrackNumber), ITEM("disk", setDiskNumber),
    ITEM("\xA9" "gen", setGenre), ITEM("gnre", setGenre),
    ITEM("cpil", setInt8Item), ITEM("tmpo", setInt16Item), ITEM("tvsn", setInt32Item),
    ITEM("tves", setInt32Item), ITEM("pcst", setInt8Item), ITEM("hdvd", setInt8Item),
    ITEM("stik", setMediaKind), ITEM("rtng", setContentRating), ITEM("pgap", setInt8Item),
    ITEM("akID", setAccountKind), ITEM("sfID", setStorefront),
    ITEM("cnID", setInt32Item), ITEM("atID", setInt32Item), ITEM("plID", setInt64Item),
    ITEM("geID", setInt32Item), ITEM("cmID", setInt32Item),
    ITEM("apID", setTextItem), ITEM("catg", setTextItem), ITEM("keyw", setTextItem),
    ITEM("purd", setTextItem), ITEM("purl", setTextItem), ITEM("soaa", setTextItem),
    ITEM("soal", setTextItem), ITEM("soar", setTextItem), ITEM("soco", setTextItem),
    ITEM("sonm", setTextItem), ITEM("sosn", setTextItem), ITEM("tven", setTextItem),
    ITEM("tvnn", setTextItem), ITEM("tvsh", setTextItem), ITEM("xid ", setTextItem),
    ITEM("\xA9" "enc", setTextItem),
    {0, nullptr},
};
#undef ITEM

// Common last step of the item setters: finds or makes the item's data atom and replaces its
// payload. When no atom can be made the value is dropped silently.
void MP4SinkBase::storeItem(const char* name, uint8_t typeCode, const uint8_t* data, size_t size)
{
    MP4Atom* atom = util::findOrCreateIlstData(m_mp4file, name, typeCode);
    if (atom)
        bytesProperty(atom, "data.metadata")->SetValue(data, uint32_t(size));
}

// Cuts the text at a NUL and turns each line break, whether CR, LF or CRLF, into CRLF: "a\nb\r\nc"
// becomes "a\r\nb\r\nc".
void MP4SinkBase::setTextItem(const char* name, const std::string& value)
{
    std::string text = untilNul(value);
    std::string out;
    // The 16 spare bytes cover up to 16 lone breaks, which grow by one byte each; beyond that the
    // string reallocates.
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // Skips the LF of a CRLF pair, which would otherwise come out as a second line break.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out.push_back(c);
        }
    }
    storeItem(name, kTypeUtf8, reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

// Track and disk items share one layout, "number/total" as a zero word, the number and the
// total; the track item carries one more zero word. A value without a leading number is ignored.
void MP4SinkBase::storeNumberPair(const char* name, const std::string& value, bool trailingPad)
{
    int number = 0, total = 0;
    // An empty value makes sscanf return EOF, which is negative, so the test is "less than 1" and
    // not "equal to 0". "3" alone is accepted with a total of 0.
    if (std::sscanf(value.c_str(), "%d/%d", &number, &total) < 1)
        return;
    // For "3/12" the bytes are 00 00 00 03 00 0C, followed by 00 00 for a track. Both numbers are
    // cut to 16 bits.
    std::string data;
    putBE(data, 0, 2);
    putBE(data, uint16_t(number), 2);
    putBE(data, uint16_t(total), 2);
    if (trailingPad)
        putBE(data, 0, 2);
    storeItem(name, kTypeImplicit, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

void MP4SinkBase::setTrackNumber(const char* name, const std::string& value)
{
    storeNumberPair(name, value, true);
}

void MP4SinkBase::setDiskNumber(const char* name, const std::string& value)
{
    storeNumberPair(name, value, false);
}

// Stores a number or a genre name known to the table as a 16-bit code in gnre, and other text in
// the "\xA9gen" item. The name argument is ignored because the value decides which item is
// written.
void MP4SinkBase::setGenre(const char*, const std::string& value)
{
    const char* text = value.c_str();
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    // Requires at least one digit and nothing behind the number: "17" is a code, while "80s" stops
    // at the "s" and is looked up as a name.
    bool whole = end != text && *end == '\0';
    long code = whole ? number : long(kGenreTable.toType(value));
    // A table result of 0 counts as not found, but a typed "0" is still stored as a code, hence
    // the separate test of whole.
    if (whole || code != 0) {
        std::string data;
        putBE(data, uint16_t(code), 2);
        storeItem("gnre", kTypeImplicit, reinterpret_cast<const uint8_t*>(data.data()), data.size());
        return;
    }
    std::string name = untilNul(value);
    storeItem("\xA9" "gen", kTypeUtf8, reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

// The integer setters share one pattern: a value without a leading number writes nothing,
// otherwise the number is stored in the item's fixed width. Here that is the low byte.
void MP4SinkBase::setInt8Item(const char* name, const std::string& value)
{
    int number = 0;
    if (!scanNumber(value, "%d", number))
        return;
    uint8_t data = uint8_t(number);
    storeItem(name, kTypeInteger, &data, 1);
}

// Two bytes, high byte first: "128" is stored as 00 80.
void MP4SinkBase::setInt16Item(const char* name, const std::string& value)
{
    int number = 0;
    if (!scanNumber(value, "%d", number))
        return;
    std::string data;
    putBE(data, uint16_t(number), 2);
    storeItem(name, kTypeInteger, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Scanned as a signed int and stored as its 32-bit pattern, so "-1" becomes FF FF FF FF.
void MP4SinkBase::setInt32Item(const char* name, const std::string& value)
{
    int number = 0;
    if (!scanNumber(value, "%d", number))
        return;
    std::string data;
    putBE(data, uint32_t(number), 4);
    storeItem(name, kTypeInteger, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Scans into a long long, so that numbers beyond 32 bits keep their upper half.
void MP4SinkBase::setInt64Item(const char* name, const std::string& value)
{
    long long number = 0;
    if (!scanNumber(value, "%lld", number))
        return;
    std::string data;
    putBE(data, uint64_t(number), 8);
    storeItem(name, kTypeInteger, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

namespace {
// A number from the start of the text, else the value of a table name (the table's undefined
// value when nothing matches).
template <typename Table>
uint32_t numberOrName(const std::string& value, const Table& table)
{
    unsigned number = 0;
    // The number is tried first, so a table name that begins with a digit would never reach the
    // lookup.
    if (scanNumber(value, "%u", number))
        return number;
    return uint32_t(table.toType(untilNul(value)));
}
} // namespace

// Unlike the plain integer setters, this one and the next three store something for unrecognized
// text too, namely the table's undefined value.
void MP4SinkBase::setMediaKind(const char* name, const std::string& value)
{
    uint8_t data = uint8_t(numberOrName(value, kMediaKindTable));
    storeItem(name, kTypeInteger, &data, 1);
}

void MP4SinkBase::setContentRating(const char* name, const std::string& value)
{
    uint8_t data = uint8_t(numberOrName(value, kContentRatingTable));
    storeItem(name, kTypeInteger, &data, 1);
}

void MP4SinkBase::setAccountKind(const char* name, const std::string& value)
{
    uint8_t data = uint8_t(numberOrName(value, kAccountKindTable));
    storeItem(name, kTypeInteger, &data, 1);
}

// Uses four bytes, where the other table-driven setters keep just the low byte of the number.
void MP4SinkBase::setStorefront(const char* name, const std::string& value)
{
    std::string data;
    putBE(data, numberOrName(value, kStorefrontTable), 4);
    storeItem(name, kTypeInteger, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Sorts the tags into coded items and free-form ones, writes the coded items through the setter
// table, then appends the free-form items and the cover images. Tags without a known code are kept
// under their own key.
void MP4SinkBase::writeItems()
{
    // Several tag keys can map to one code; the one visited last in m_tags then replaces the
    // earlier value.
    std::map<uint32_t, std::string> items;
    std::map<std::string, std::string> freeForm;
    // Number and total may come from separate tags or from one "3/12" value, so they are collected
    // here and joined after the loop. A value of "3" alone leaves a total read earlier untouched.
    uint32_t trackNumber = 0, totalTracks = 0, discNumber = 0, totalDiscs = 0;

    for (const auto& [key, value] : m_tags) {
        uint32_t code = lookupITunesAtom(compactTagKey(key));
        if (code == kITunesDiscTotal)
            std::sscanf(value.c_str(), "%u", &totalDiscs);
        else if (code == kITunesTrackTotal)
            std::sscanf(value.c_str(), "%u", &totalTracks);
        else if (code == fcc("disk"))
            std::sscanf(value.c_str(), "%u/%u", &discNumber, &totalDiscs);
        else if (code == fcc("trkn"))
            std::sscanf(value.c_str(), "%u/%u", &trackNumber, &totalTracks);
        else if (code != 0)
            items[code] = value;
        else
            freeForm[key] = value;
    }
    // Has to precede the setter loop, which reads the items map passed here.
    setNumberPair(items, fcc("trkn"), trackNumber, totalTracks);
    setNumberPair(items, fcc("disk"), discNumber, totalDiscs);

    for (const auto& [code, value] : items) {
        // Empty values create no item, and cover art is written from m_artworks further down.
        if (value.empty() || code == fcc("covr"))
            continue;
        // Turns the code back into its four characters, with a closing NUL because the setters
        // take a C string.
        const char name[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
        // A code without a row in the table is passed over without an error.
        for (const IlstItemSetter* row = kIlstItemSetters; row->setter; ++row) {
            if (row->fcc == code) {
                (this->*row->setter)(name, value);
                break;
            }
        }
    }

    MP4Atom* root = m_mp4file.GetRootAtom();
    // Throws when there is no moov, even if neither free-form items nor images follow.
    MP4Atom* moov = mp4help::atomAt(m_mp4file, "moov");
    for (const auto& [key, value] : freeForm) {
        if (value.empty())
            continue;
        uint8_t typeCode = key == "Encoding Params" ? kTypeImplicit : kTypeUtf8;
        MP4Atom* ilst = m_mp4file.AddDescendantAtoms(moov, "udta.meta.ilst");
        // Appended behind every existing free-form item.
        MP4Atom* item = m_mp4file.AddChildAtom(ilst, "----");
        MP4Atom* mean = m_mp4file.AddChildAtom(item, "mean");
        setBytes(mean, "mean.value", "com.apple.iTunes");
        MP4Atom* nameAtom = m_mp4file.AddChildAtom(item, "name");
        // The key is cut at a NUL, while the value below is stored with its full length.
        setBytes(nameAtom, "name.value", untilNul(key));
        MP4Atom* data = m_mp4file.AddChildAtom(item, "data");
        setTypeCode(data, typeCode);
        setBytes(data, "data.metadata", value);
    }

    // The images become data atoms in the order of m_artworks; the covr item is made for the first
    // one if missing and shared by the rest.
    for (const auto& image : m_artworks) {
        MP4Atom* covr = root->FindAtom("moov.udta.meta.ilst.covr");
        if (!covr) {
            m_mp4file.AddDescendantAtoms(moov, "udta.meta.ilst.covr");
            covr = root->FindAtom("moov.udta.meta.ilst.covr");
        }
        if (!covr)
            continue;
        MP4Atom* data = m_mp4file.AddChildAtom(covr, "data");
        // The type comes from the image's leading bytes, so it follows the real content.
        setTypeCode(data, uint8_t(ImageTypeOfSignature(image.data(), image.size())));
        bytesProperty(data, "data.metadata")->SetValue(image.data(), uint32_t(image.size()));
    }
}

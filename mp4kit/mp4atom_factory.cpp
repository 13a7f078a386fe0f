// The atom factory: which class an atom gets, by its type and where it stands.

#include "mp4kit/atoms.h"
#include "mp4kit/mp4exception.h"

#include <cstring>

namespace mp4kit::impl {

namespace {

// Picks and allocates the concrete atom object for a four-character type. CreateAtom settles a
// null type first, then copies the name into a padded buffer and tries the rules that depend on
// the ancestors: inside 'ilst', directly under 'udta', directly under 'meta'. A type that none of
// them claims falls through to CreateByType, which decides by the type alone. Nothing is stored
// between calls and the tree is only read, so the parent must already be linked to its own
// ancestors for the 'ilst' test to see them.
bool HasIlstAncestor(const MP4Atom* parent)
{
    // The walk starts at the parent itself, so direct children of 'ilst' count too; a null parent
    // gives false.
    for (const MP4Atom* a = parent; a; a = a->GetParentAtom()) {
        if (ATOMID(a->GetType()) == ATOMID("ilst"))
            return true;
    }
    return false;
}

bool ParentIs(const MP4Atom* parent, const char* type)
{
    // ATOMID reads four bytes without checking, so the null test has to come first.
    return parent && ATOMID(parent->GetType()) == ATOMID(type);
}

// The QuickTime user-data elements that get their own class under 'udta'.
bool IsUdtaElementType(const char* type)
{
    // The literals are split because a hex escape takes every hex digit that follows: "\xA9day"
    // would read the d and a as part of the escape.
    static const char* const kTypes[] = {
        "\xA9" "arg", "\xA9" "ark", "\xA9" "cok", "\xA9" "com", "\xA9" "cpy", "\xA9" "day", "\xA9" "dir",
        "\xA9" "ed1", "\xA9" "ed2", "\xA9" "ed3", "\xA9" "ed4", "\xA9" "ed5", "\xA9" "ed6", "\xA9" "ed7",
        "\xA9" "ed8", "\xA9" "ed9", "\xA9" "fmt", "\xA9" "inf", "\xA9" "isr", "\xA9" "lab", "\xA9" "lal",
        "\xA9" "mak", "\xA9" "nak", "\xA9" "nam", "\xA9" "pdk", "\xA9" "phg", "\xA9" "prd", "\xA9" "prf",
        "\xA9" "prk", "\xA9" "prl", "\xA9" "req", "\xA9" "snk", "\xA9" "snm", "\xA9" "src", "\xA9" "swf",
        "\xA9" "swk", "\xA9" "swr", "\xA9" "wrt", "Allf", "name", "LOOP", "ptv ", "SelO", "WLOC",
    };
    // strcmp needs a terminated type, which CreateAtom's five-byte buffer provides.
    for (const char* t : kTypes) {
        if (strcmp(type, t) == 0)
            return true;
    }
    return false;
}

MP4Atom* CreateByType(MP4File& file, MP4Atom* parent, const char* type)
{
    (void)parent;
    // ATOMID is constexpr, so the same packing yields both the labels and the switch value: "free"
    // is 0x66726565 in both. Case and trailing blanks count, and a type listed twice would not
    // compile.
    switch (ATOMID(type)) {
    case ATOMID("alac"):
    case ATOMID("alaw"):
    case ATOMID("fLaC"):
    case ATOMID("ima4"):
    case ATOMID("ipcm"):
    case ATOMID("lpcm"):
    case ATOMID("mp4a"):
    case ATOMID("sowt"):
    case ATOMID("twos"):
    case ATOMID("ulaw"):
        // A class that serves several types is handed the type, since it could not tell otherwise
        // which one it stands for.
        return new MP4SoundAtom(file, type);
    case ATOMID("SVQ3"):
    case ATOMID("h263"):
    case ATOMID("jpeg"):
    case ATOMID("raw "):
    case ATOMID("yuv2"):
        return new MP4VideoAtom(file, type);
    case ATOMID("avc1"):
        return new MP4Avc1Atom(file);
    case ATOMID("avcC"):
        return new MP4AvcCAtom(file);
    case ATOMID("ac-3"):
        return new MP4Ac3Atom(file);
    case ATOMID("SMI "):
        return new MP4SmiAtom(file);
    case ATOMID("alis"):
    case ATOMID("url "):
        return new MP4UrlAtom(file, type);
    case ATOMID("chap"):
    case ATOMID("dpnd"):
    case ATOMID("hint"):
    case ATOMID("ipir"):
    case ATOMID("mpod"):
    case ATOMID("sync"):
        return new MP4TrefTypeAtom(file, type);
    case ATOMID("free"):
    case ATOMID("skip"):
        return new MP4FreeAtom(file, type);
    case ATOMID("mdat"):
        return new MP4MdatAtom(file);
    case ATOMID("text"):
        return new MP4TextAtom(file);
    case ATOMID("chpl"):
        return new MP4ChplAtom(file);
    case ATOMID("dref"):
        return new MP4DrefAtom(file);
    case ATOMID("elst"):
        return new MP4ElstAtom(file);
    case ATOMID("ftab"):
        return new MP4FtabAtom(file);
    case ATOMID("ftyp"):
        return new MP4FtypAtom(file);
    case ATOMID("gmin"):
        return new MP4GminAtom(file);
    case ATOMID("hdlr"):
        return new MP4HdlrAtom(file);
    case ATOMID("mdhd"):
        return new MP4MdhdAtom(file);
    case ATOMID("mvhd"):
        return new MP4MvhdAtom(file);
    case ATOMID("nmhd"):
        return new MP4NmhdAtom(file);
    case ATOMID("ohdr"):
        return new MP4OhdrAtom(file);
    case ATOMID("sdp "):
        return new MP4SdpAtom(file);
    case ATOMID("sdtp"):
        return new MP4SdtpAtom(file);
    case ATOMID("stbl"):
        return new MP4StblAtom(file);
    case ATOMID("stdp"):
        return new MP4StdpAtom(file);
    case ATOMID("stsc"):
        return new MP4StscAtom(file);
    case ATOMID("stsd"):
        return new MP4StsdAtom(file);
    case ATOMID("stsz"):
        return new MP4StszAtom(file);
    case ATOMID("stz2"):
        return new MP4Stz2Atom(file);
    case ATOMID("tfhd"):
        return new MP4TfhdAtom(file);
    case ATOMID("tkhd"):
        return new MP4TkhdAtom(file);
    case ATOMID("trun"):
        return new MP4TrunAtom(file);
    case ATOMID("tx3g"):
        return new MP4Tx3gAtom(file);
    case ATOMID("udta"):
        return new MP4UdtaAtom(file);
    case ATOMID("urn "):
        return new MP4UrnAtom(file);
    case ATOMID("vmhd"):
        return new MP4VmhdAtom(file);
    case ATOMID("enca"):
        return new MP4EncaAtom(file);
    case ATOMID("encv"):
        return new MP4EncvAtom(file);
    case ATOMID("mp4s"):
        return new MP4Mp4sAtom(file);
    case ATOMID("mp4v"):
        return new MP4Mp4vAtom(file);
    case ATOMID("href"):
        return new MP4HrefAtom(file);
    case ATOMID("rtp "):
        return new MP4RtpAtom(file);
    case ATOMID("s263"):
        return new MP4S263Atom(file);
    case ATOMID("samr"):
    case ATOMID("sawb"):
        return new MP4AmrAtom(file, type);
    case ATOMID("colr"):
        return new MP4ColrAtom(file);
    case ATOMID("pasp"):
        return new MP4PaspAtom(file);
    case ATOMID("d263"):
        return new MP4D263Atom(file);
    case ATOMID("damr"):
        return new MP4DamrAtom(file);
    case ATOMID("dac3"):
        return new MP4DAc3Atom(file);
    // Types with a class only in certain places also end here when found elsewhere, such as 'hinf'
    // outside 'udta' or 'data' outside 'ilst'.
    default:
        // Every other type is the generic class's: a known standard layout, or opaque bytes
        // kept as read.
        return new MP4StandardAtom(file, type);
    }
}

} // namespace

MP4Atom* MP4Atom::CreateAtom(MP4File& file, MP4Atom* parent, const char* type)
{
    if (!type)
        return new MP4RootAtom(file);

    // Types are four bytes; a shorter name is padded so that comparisons never read past it.
    char padded[5] = {0, 0, 0, 0, 0};
    // Longer names are cut to four characters and "abc" becomes a, b, c and two zeros. The fifth
    // byte stays zero as terminator.
    for (int i = 0; i < 4 && type[i] != '\0'; i++)
        padded[i] = type[i];
    // From here type points into a local buffer, so an atom must copy the characters and not keep
    // the pointer.
    type = padded;

    // This test comes first because position outranks type here: a 'free' directly under 'ilst'
    // becomes an MP4ItemAtom, not an MP4FreeAtom.
    if (HasIlstAncestor(parent)) {
        if (ParentIs(parent, "ilst")) {
            // Only an 'ilst' directly inside another is caught; one nested deeper passes on to
            // CreateByType.
            MP4KIT_ASSERT(ATOMID( type ) != ATOMID( "ilst" ));
            return new MP4ItemAtom(file, type);
        }
        // Matches at any depth below an item, not just directly under it.
        if (ATOMID(type) == ATOMID("data"))
            return new MP4DataAtom(file);
        // Under any other item, 'name' and 'mean' get the generic class.
        if (ParentIs(parent, "----")) {
            if (ATOMID(type) == ATOMID("name"))
                return new MP4NameAtom(file);
            if (ATOMID(type) == ATOMID("mean"))
                return new MP4MeanAtom(file);
        }
    } else if (ParentIs(parent, "udta")) {
        if (ATOMID(type) == ATOMID("hinf"))
            return new MP4HinfAtom(file);
        if (ATOMID(type) == ATOMID("hnti"))
            return new MP4HntiAtom(file);
        // A type not in the list is still looked up by type, so 'chpl' under 'udta' becomes an
        // MP4ChplAtom.
        if (IsUdtaElementType(type))
            return new MP4UdtaElementAtom(file, type);
    } else if (ParentIs(parent, "meta") && ATOMID(type) == ATOMID("hdlr")) {
        // Without this case CreateByType would return MP4HdlrAtom, the class for 'hdlr' under
        // other parents.
        return new MP4ItmfHdlrAtom(file);
    }
    return CreateByType(file, parent, type);
}

} // namespace mp4kit::impl

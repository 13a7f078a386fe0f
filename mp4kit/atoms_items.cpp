// Metadata item atoms, user-data elements, hint information, visual and AC-3 sample entries and
// the URL data references.

#include "mp4kit/atoms.h"
#include "mp4kit/mp4atom_props.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"

#include <cstring>

namespace mp4kit::impl {

namespace {

// 72 dpi horizontal and vertical resolution (16.16), 4 zero bytes, frame count 1.
const uint8_t kVideoResolution[14] = {0x00, 0x48, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

// Adds the 32-byte fixed-length name field that both visual sample entries place between the 14
// reserved bytes and the depth bytes. The atom receives the property through AddProperty before it
// is returned, so the result is there for setting a default, as the avc1 constructor does, and may
// be ignored.
MP4StringProperty* AddCompressorName(MP4Atom& atom)
{
    MP4StringProperty* p = new MP4StringProperty(atom, "compressorName", true);
    p->SetFixedLength(32);
    atom.AddProperty(p);
    return p;
}

// Sizes the last bytes field to the payload less the fixed fields before it.
void SizeTrailingBytes(MP4Atom&, MP4Property* property, uint64_t payload, uint32_t before)
{
    // The subtraction is unsigned, so the payload must be at least as long as the fixed fields or
    // the size wraps. Callers that pass a non-zero count call RequirePayload with the same number
    // first. A 20-byte "data" payload with 8 fixed bytes gives a 12-byte value.
    static_cast<MP4BytesProperty*>(property)->SetValueSize(uint32_t(payload - before));
}

} // namespace

// --- metadata items ------------------------------------------------------------------------------

MP4ItemAtom::MP4ItemAtom(MP4File& file, const char* type) : MP4Atom(file, type)
{
    ExpectChildAtom("mean", false, true);
    ExpectChildAtom("name", false, true);
    ExpectChildAtom("data", true, false);
}

// The fields before metadata take 2 + 1 + 1 + 4 = 8 bytes, the number Read relies on. Adding or
// resizing one of them means changing both 8s there and the index 4.
MP4DataAtom::MP4DataAtom(MP4File& file) : MP4Atom(file, "data")
{
    AddProperty(new MP4Integer16Property(*this, "typeReserved"));
    AddProperty(new MP4Integer8Property(*this, "typeSetIdentifier"));
    AddProperty(new MP4BasicTypeProperty(*this, "typeCode", BT_UNDEFINED));
    AddProperty(new MP4Integer32Property(*this, "locale"));
    AddProperty(new MP4BytesProperty(*this, "metadata"));
}

// metadata has no stored length, so its size has to be worked out from the payload and set before
// the base Read, which then fills the fields in order.
void MP4DataAtom::Read()
{
    RequirePayload(8, "metadata");
    SizeTrailingBytes(*this, m_pProperties[4], PayloadSize32("metadata"), 8);
    MP4Atom::Read();
}

// The full-atom base supplies version and flags as properties 0 and 1, four bytes together. That
// is why value sits at index 2 and why Read subtracts 4.
MP4MeanAtom::MP4MeanAtom(MP4File& file) : MP4FullAtom(file, "mean")
{
    AddProperty(new MP4BytesProperty(*this, "value"));
}

void MP4MeanAtom::Read()
{
    RequirePayload(4, "value");
    SizeTrailingBytes(*this, m_pProperties[2], PayloadSize32("value"), 4);
    MP4Atom::Read();
}

MP4NameAtom::MP4NameAtom(MP4File& file) : MP4FullAtom(file, "name")
{
    AddProperty(new MP4BytesProperty(*this, "value"));
}

// Same scheme as "mean": four bytes of version and flags, then a value that runs to the end of the
// atom. A payload of exactly 4 bytes gives an empty value.
void MP4NameAtom::Read()
{
    RequirePayload(4, "value");
    SizeTrailingBytes(*this, m_pProperties[2], PayloadSize32("value"), 4);
    MP4Atom::Read();
}

// Builds the handler with its defaults already in place: the type bytes 'mdir' and a name made of
// one zero byte. After version and flags at 0 and 1, the fields are numbered reserved1 2,
// handlerType 3, reserved2 4 and name 5.
MP4ItmfHdlrAtom::MP4ItmfHdlrAtom(MP4File& file) : MP4FullAtom(file, "hdlr")
{
    AddProperty(new MP4Integer32Property(*this, "reserved1"));
    static const uint8_t handlerType[4] = {'m', 'd', 'i', 'r'};
    MP4BytesProperty* pType = new MP4BytesProperty(*this, "handlerType", 4);
    pType->SetValue(handlerType, 4);
    AddProperty(pType);
    AddProperty(new MP4BytesProperty(*this, "reserved2", 12));
    static const uint8_t name[1] = {0};
    MP4BytesProperty* pName = new MP4BytesProperty(*this, "name", 1);
    pName->SetValue(name, 1);
    AddProperty(pName);
}

// The name starts after 4 bytes of version and flags, 4 of reserved1, 4 of handlerType and 12 of
// reserved2, 24 in all. Whatever follows is the name, so a file's name may be longer or shorter
// than the one-byte default.
void MP4ItmfHdlrAtom::Read()
{
    RequirePayload(24, "name");
    SizeTrailingBytes(*this, m_pProperties[5], PayloadSize32("name"), 24);
    MP4Atom::Read();
}

// --- user data and hint information ------------------------------------------------------------

MP4UdtaElementAtom::MP4UdtaElementAtom(MP4File& file, const char* type) : MP4Atom(file, type)
{
    AddProperty(new MP4BytesProperty(*this, "value"));
}

// Nothing precedes the value, so the whole payload belongs to it and no minimum length is needed;
// an empty element simply gets a size of 0.
void MP4UdtaElementAtom::Read()
{
    SizeTrailingBytes(*this, m_pProperties[0], PayloadSize32("value"), 0);
    MP4Atom::Read();
}

MP4HntiAtom::MP4HntiAtom(MP4File& file) : MP4Atom(file, "hnti") {}

// Which child is legal depends on where the atom hangs, and the constructor has no parent to look
// at, so the choice is made here. Under a track's user data the child is "sdp ", otherwise "rtp ".
// It must be registered before the base Read goes through the children.
void MP4HntiAtom::Read()
{
    MP4Atom* grandParent = m_pParentAtom ? m_pParentAtom->GetParentAtom() : nullptr;
    // Two ancestors are required: the direct parent is just the container, and the level above it
    // tells track from movie.
    MP4KIT_ASSERT(grandParent);
    if (ATOMID(grandParent->GetType()) == ATOMID("trak"))
        ExpectChildAtom("sdp ", false, true);
    else
        ExpectChildAtom("rtp ", false, true);
    MP4Atom::Read();
}

MP4HinfAtom::MP4HinfAtom(MP4File& file) : MP4Atom(file, "hinf")
{
    ExpectChildAtom("trpy", false, true);
    ExpectChildAtom("nump", false, true);
    ExpectChildAtom("tpyl", false, true);
    ExpectChildAtom("maxr", false, false);
    ExpectChildAtom("dmed", false, true);
    ExpectChildAtom("dimm", false, true);
    ExpectChildAtom("drep", false, true);
    ExpectChildAtom("tmin", false, true);
    ExpectChildAtom("tmax", false, true);
    ExpectChildAtom("pmax", false, true);
    ExpectChildAtom("dmax", false, true);
    ExpectChildAtom("payt", false, true);
}

// Replaces the base Generate instead of extending it. The list filled by the constructor drives
// the loop, so a type added there is also created here, one atom for each entry.
void MP4HinfAtom::Generate()
{
    // All twelve statistics, the optional ones included.
    for (uint32_t i = 0; i < m_pExpectedChildren.Size(); i++) {
        MP4Atom* pChild = CreateAtom(m_mp4File, this, m_pExpectedChildren[i]->m_name);
        // The parent is set before Generate runs on the child, because a child's Generate may look
        // at its parent, as MP4TextAtom does.
        pChild->SetParentAtom(this);
        AddChildAtom(pChild);
        pChild->Generate();
    }
}

// --- visual and AC-3 sample entries ------------------------------------------------------------

MP4VideoAtom::MP4VideoAtom(MP4File& file, const char* type) : MP4Atom(file, type)
{
    // Generate addresses these fields by position: reserved1 0, dataReferenceIndex 1, reserved2 2,
    // width 3, height 4, reserved3 5, compressorName 6, depth 7, colorTableId 8. Inserting a field
    // shifts the later indices, and the casts there are unchecked.
    AddReserved(*this, "reserved1", 6);
    AddProperty(new MP4Integer16Property(*this, "dataReferenceIndex"));
    AddReserved(*this, "reserved2", 16);
    AddProperty(new MP4Integer16Property(*this, "width"));
    AddProperty(new MP4Integer16Property(*this, "height"));
    AddReserved(*this, "reserved3", 14);
    AddCompressorName(*this);
    AddProperty(new MP4Integer16Property(*this, "depth"));
    AddProperty(new MP4Integer16Property(*this, "colorTableId"));
    ExpectChildAtom("smi ", false, true);
}

// The base Generate runs first and the entry's own defaults are put on top. Width and height get
// no value here, so the creator of the track has to supply them.
void MP4VideoAtom::Generate()
{
    MP4Atom::Generate();
    static_cast<MP4IntegerProperty*>(m_pProperties[1])->SetValue(1);
    ForceBytesValue(m_pProperties[5], kVideoResolution, sizeof(kVideoResolution));
    static_cast<MP4IntegerProperty*>(m_pProperties[7])->SetValue(24);
    static_cast<MP4IntegerProperty*>(m_pProperties[8])->SetValue(0xFFFF);
}

// Same byte layout as MP4VideoAtom, except that the 2-byte depth and the 2-byte colour table id
// are held as one 4-byte reserved field. Index 7 therefore covers both, and there is no index 8.
MP4Avc1Atom::MP4Avc1Atom(MP4File& file) : MP4Atom(file, "avc1")
{
    AddReserved(*this, "reserved1", 6);
    AddProperty(new MP4Integer16Property(*this, "dataReferenceIndex"));
    AddReserved(*this, "reserved2", 16);
    AddProperty(new MP4Integer16Property(*this, "width"));
    AddProperty(new MP4Integer16Property(*this, "height"));
    AddReserved(*this, "reserved3", 14);
    AddCompressorName(*this)->SetValue("JVT/AVC Coding");
    AddReserved(*this, "reserved4", 4);
    ExpectChildAtom("avcC", true, true);
    ExpectChildAtom("btrt", false, true);
    ExpectChildAtom("colr", false, true);
    ExpectChildAtom("pasp", false, true);
}

void MP4Avc1Atom::Generate()
{
    MP4Atom::Generate();
    static_cast<MP4IntegerProperty*>(m_pProperties[1])->SetValue(1);
    ForceBytesValue(m_pProperties[5], kVideoResolution, sizeof(kVideoResolution));
    // The same values MP4VideoAtom sets through two integers, written big-endian: 0x0018 is a
    // depth of 24, followed by 0xFFFF.
    static const uint8_t depthAndColorTable[4] = {0x00, 0x18, 0xFF, 0xFF};
    ForceBytesValue(m_pProperties[7], depthAndColorTable, sizeof(depthAndColorTable));
}

MP4AvcCAtom::MP4AvcCAtom(MP4File& file) : MP4Atom(file, "avcC")
{
    AddProperty(new MP4Integer8Property(*this, "configurationVersion"));
    AddProperty(new MP4Integer8Property(*this, "AVCProfileIndication"));
    AddProperty(new MP4Integer8Property(*this, "profile_compatibility"));
    AddProperty(new MP4Integer8Property(*this, "AVCLevelIndication"));
    // The bit fields must fill whole bytes: 6 + 2 bits make one and 3 + 5 the next. A second byte
    // of 0xE1, for example, splits into reserved1 = 7 and one sequence parameter set.
    AddProperty(new MP4BitfieldProperty(*this, "reserved", 6));
    AddProperty(new MP4BitfieldProperty(*this, "lengthSizeMinusOne", 2));
    AddProperty(new MP4BitfieldProperty(*this, "reserved1", 3));
    MP4BitfieldProperty* pNumSps = new MP4BitfieldProperty(*this, "numOfSequenceParameterSets", 5);
    AddProperty(pNumSps);
    // The number of rows comes from the 5-bit count just added, so at most 31 sequence parameter
    // sets fit. Each row is a 16-bit length followed by the unit's bytes, which limits a unit to
    // 65535 bytes.
    SizeTableProperty* pSps = new SizeTableProperty(*this, "sequenceEntries", pNumSps);
    AddProperty(pSps);
    pSps->AddProperty(new MP4Integer16Property(*this, "sequenceParameterSetLength"));
    pSps->AddProperty(new MP4BytesProperty(*this, "sequenceParameterSetNALUnit"));
    // Unlike the sequence count, this one has a full byte to itself, so up to 255 picture
    // parameter sets can be listed.
    MP4Integer8Property* pNumPps = new MP4Integer8Property(*this, "numOfPictureParameterSets");
    AddProperty(pNumPps);
    SizeTableProperty* pPps = new SizeTableProperty(*this, "pictureEntries", pNumPps);
    AddProperty(pPps);
    pPps->AddProperty(new MP4Integer16Property(*this, "pictureParameterSetLength"));
    pPps->AddProperty(new MP4BytesProperty(*this, "pictureParameterSetNALUnit"));
}

void MP4AvcCAtom::Generate()
{
    MP4Atom::Generate();
    static_cast<MP4IntegerProperty*>(m_pProperties[0])->SetValue(1);
    // The reserved bits are all ones and stay read-only.
    m_pProperties[4]->SetReadOnly(false);
    // Six one-bits fill the upper part of the byte shared with lengthSizeMinusOne; with a length
    // field of 4 bytes (stored as 3) the whole byte becomes 0xFF.
    static_cast<MP4IntegerProperty*>(m_pProperties[4])->SetValue(0x3F);
    m_pProperties[4]->SetReadOnly(true);
    m_pProperties[6]->SetReadOnly(false);
    static_cast<MP4IntegerProperty*>(m_pProperties[6])->SetValue(0x7);
    m_pProperties[6]->SetReadOnly(true);
}

// For some profiles the record goes on after the picture parameter sets. Those bytes have no
// property here, so they are kept as they are, and this has to happen before Skip moves past them.
void MP4AvcCAtom::Read()
{
    ReadProperties();
    KeepRemainingBytes();
    Skip();
}

MP4Ac3Atom::MP4Ac3Atom(MP4File& file) : MP4Atom(file, "ac-3")
{
    AddReserved(*this, "reserved1", 6);
    AddProperty(new MP4Integer16Property(*this, "dataReferenceIndex"));
    AddReserved(*this, "reserved2", 8);
    AddProperty(new MP4Integer16Property(*this, "channelCount"));
    AddProperty(new MP4Integer16Property(*this, "sampleSize"));
    AddReserved(*this, "reserved3", 4);
    // Sixteen bits hold the whole-number rate, such as 48000, and the two reserved bytes after it
    // fill the place of a fraction.
    AddProperty(new MP4Integer16Property(*this, "samplingRate"));
    AddReserved(*this, "reserved4", 2);
    ExpectChildAtom("dac3", true, true);
}

// Sets data reference 1, two channels and 16-bit samples by position. The sampling rate is not set
// here and must come from the caller.
void MP4Ac3Atom::Generate()
{
    MP4Atom::Generate();
    static_cast<MP4IntegerProperty*>(m_pProperties[1])->SetValue(1);
    static_cast<MP4IntegerProperty*>(m_pProperties[3])->SetValue(2);
    static_cast<MP4IntegerProperty*>(m_pProperties[4])->SetValue(16);
}

MP4SmiAtom::MP4SmiAtom(MP4File& file) : MP4Atom(file, "SMI ")
{
    AddProperty(new MP4BytesProperty(*this, "metadata"));
}

void MP4SmiAtom::Read()
{
    SizeTrailingBytes(*this, m_pProperties[0], PayloadSize32("metadata"), 0);
    MP4Atom::Read();
}

// --- URL data references -------------------------------------------------------------------------

MP4UrlAtom::MP4UrlAtom(MP4File& file, const char* type) : MP4Atom(file, type)
{
    AddVersionAndFlags();
    AddProperty(new MP4StringProperty(*this, "location"));
}

// Reads version and flags first, since bit 0 of the flags decides whether a location follows. With
// the bit set the media is in this same file, and the location is left unread.
void MP4UrlAtom::Read()
{
    ReadProperties(0, 2);
    MP4Property* pFlags = m_pProperties[1];
    // The name is compared before the cast, so the property is treated as an integer only when it
    // really is the flags field.
    bool selfContained = pFlags->GetName() && strcmp(pFlags->GetName(), "flags") == 0 &&
                         (static_cast<MP4IntegerProperty*>(pFlags)->GetValue() & 1);
    if (!selfContained)
        ReadProperties(2);
    Skip();
}

// Keeps the flag and the location in step at each write. An empty location sets bit 0 and hides
// the field, so flags 0 become 1 and no string is stored. Both changes must come before the base
// Write puts the fields out.
void MP4UrlAtom::Write()
{
    // A new entry has no location at all; that counts as empty, the data being in this file.
    MP4StringProperty* pLocation = static_cast<MP4StringProperty*>(m_pProperties[2]);
    const char* location = pLocation->GetValue();
    if (!location || location[0] == '\0') {
        SetFlags(GetFlags() | 1);
        pLocation->SetImplicit(true);
    } else {
        // The mask clears bit 0 and keeps the other 23 flag bits. The field is made explicit again
        // because an earlier write with an empty location may have hidden it.
        SetFlags(GetFlags() & 0xFFFFFE);
        pLocation->SetImplicit(false);
    }
    MP4Atom::Write();
}

} // namespace mp4kit::impl

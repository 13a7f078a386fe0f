// Text sample descriptions and media information, 3GPP timed text, SDP text, movie fragments,
// user data and URN data references.

#include "mp4kit/atoms.h"
#include "mp4kit/mp4atom_props.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"

#include <cstring>
#include <string>

namespace mp4kit::impl {

namespace {

// Default content for textData in a "gmhd" parent. Its length has to match the 36 bytes
// AddPropertiesForParent gives that field.
const uint8_t kUnityMatrix[36] = {
    0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00,
    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x00,
};

} // namespace

// --- text ----------------------------------------------------------------------------------------

MP4TextAtom::MP4TextAtom(MP4File& file) : MP4Atom(file, "text") {}

// The same atom type has two unrelated layouts, a sample entry under "stsd" and a plain 36-byte
// block under "gmhd", so the fields can't be added until the parent is known. Under another
// parent, or none, no field is added. There is no guard against a second call, which would append
// the whole set again.
void MP4TextAtom::AddPropertiesForParent()
{
    if (!m_pParentAtom)
        return;
    auto u16 = [this](const char* name) { AddProperty(new MP4Integer16Property(*this, name)); };
    auto u32 = [this](const char* name) { AddProperty(new MP4Integer32Property(*this, name)); };

    if (ATOMID(m_pParentAtom->GetType()) == ATOMID("stsd")) {
        AddReserved(*this, "reserved1", 6);
        u16("dataReferenceIndex");
        u32("displayFlags");
        u32("textJustification");
        u16("bgColorRed");
        u16("bgColorGreen");
        u16("bgColorBlue");
        u16("defTextBoxTop");
        u16("defTextBoxLeft");
        u16("defTextBoxBottom");
        u16("defTextBoxRight");
        AddReserved(*this, "reserved2", 8);
        u16("fontNumber");
        u16("fontFace");
        AddReserved(*this, "reserved3", 1);
        AddReserved(*this, "reserved4", 2);
        u16("foreColorRed");
        u16("foreColorGreen");
        u16("foreColorBlue");
    } else if (ATOMID(m_pParentAtom->GetType()) == ATOMID("gmhd")) {
        AddProperty(new MP4BytesProperty(*this, "textData", 36));
    }
}

// The layout is added before the base Generate so that the new fields take part in it, and the
// defaults follow. The fields are looked up by name, which works only once AddPropertiesForParent
// has created them.
void MP4TextAtom::Generate()
{
    MP4KIT_ASSERT(m_pParentAtom);
    uint32_t parent = ATOMID(m_pParentAtom->GetType());
    if (parent == ATOMID("stsd")) {
        AddPropertiesForParent();
        MP4Atom::Generate();
        FindIntegerOwnProperty("dataReferenceIndex")->SetValue(1);
        FindIntegerOwnProperty("displayFlags")->SetValue(1);
        FindIntegerOwnProperty("textJustification")->SetValue(1);
    } else if (parent == ATOMID("gmhd")) {
        AddPropertiesForParent();
        MP4Atom::Generate();
        static_cast<MP4BytesProperty*>(m_pProperties[0])->SetValue(kUnityMatrix, sizeof(kUnityMatrix));
    } else {
        // Not treated as an error: the atom just stays without fields.
        log.warningf("%s: \"%s\": text atom in unexpected context, can not generate", "Generate",
                     m_mp4File.GetFilename());
    }
}

// The parent must be set before this runs. If it is neither of the two known types, the base Read
// goes ahead with no fields.
void MP4TextAtom::Read()
{
    AddPropertiesForParent();
    MP4Atom::Read();
}

// --- tx3g ----------------------------------------------------------------------------------------

MP4Tx3gAtom::MP4Tx3gAtom(MP4File& file) : MP4Atom(file, "tx3g")
{
    auto u8 = [this](const char* name) { AddProperty(new MP4Integer8Property(*this, name)); };
    auto u16 = [this](const char* name) { AddProperty(new MP4Integer16Property(*this, name)); };

    // The two reserved fields, 4 + 2 bytes, fill the same six bytes that the other sample entries
    // hold in a single reserved1, so dataReferenceIndex stays at the same offset.
    AddReserved(*this, "reserved1", 4);
    AddReserved(*this, "reserved2", 2);
    u16("dataReferenceIndex");
    AddProperty(new MP4Integer32Property(*this, "displayFlags"));
    u8("horizontalJustification");
    u8("verticalJustification");
    u8("bgColorRed");
    u8("bgColorGreen");
    u8("bgColorBlue");
    u8("bgColorAlpha");
    u16("defTextBoxTop");
    u16("defTextBoxLeft");
    u16("defTextBoxBottom");
    u16("defTextBoxRight");
    u16("startChar");
    u16("endChar");
    u16("fontID");
    u8("fontFace");
    u8("fontSize");
    u8("fontColorRed");
    u8("fontColorGreen");
    u8("fontColorBlue");
    u8("fontColorAlpha");
    ExpectChildAtom("ftab", false, false);
}

// Data references are counted from 1, so 1 names the first entry; 0 would point at none.
void MP4Tx3gAtom::Generate()
{
    MP4Atom::Generate();
    FindIntegerOwnProperty("dataReferenceIndex")->SetValue(1);
}

// --- sdp -----------------------------------------------------------------------------------------

MP4SdpAtom::MP4SdpAtom(MP4File& file) : MP4Atom(file, "sdp ")
{
    AddProperty(new MP4StringProperty(*this, "sdpText"));
}

// The base Read is not used, because a string without a terminator has to be measured by the
// atom's end. If the position is already at or past the end, the length is 0 and the text is
// empty.
void MP4SdpAtom::Read()
{
    // The text fills the body, without a terminator.
    uint64_t pos = m_mp4File.GetPosition();
    uint64_t length = m_end > pos ? m_end - pos : 0;
    // The limit is one below the largest 32-bit value, so the length plus a terminator still fits
    // in 32 bits.
    if (length > 0xFFFFFFFEu)
        throw new Exception(std::string("atom '") + m_type + "' is too large for property: sdpText");
    // The length comes from the file, so it is checked against what can be read before a buffer of
    // that size is allocated.
    m_mp4File.CheckReadable(length);
    std::string text(size_t(length), '\0');
    m_mp4File.ReadBytes(reinterpret_cast<uint8_t*>(text.data()), uint32_t(length));
    // Only a pointer is passed, so the text ends at its first zero byte even when the atom goes on
    // after it.
    static_cast<MP4StringProperty*>(m_pProperties[0])->SetValue(text.c_str());
}

// Fixes the field at exactly the length of the text while writing, so that no terminator goes into
// the file. "v=0", for instance, takes 3 bytes and not 4.
void MP4SdpAtom::Write()
{
    MP4StringProperty* pText = static_cast<MP4StringProperty*>(m_pProperties[0]);
    const char* value = pText->GetValue();
    if (value)
        pText->SetFixedLength(uint32_t(strlen(value)));
    try {
        MP4Atom::Write();
    } catch (...) {
        // The fixed length belongs to this one write. Left in place after a failure, it would
        // still bind a later text of another length.
        pText->SetFixedLength(0);
        throw;
    }
    pText->SetFixedLength(0);
}

// --- tfhd, trun ----------------------------------------------------------------------------------

MP4TfhdAtom::MP4TfhdAtom(MP4File& file) : MP4Atom(file, "tfhd")
{
    AddVersionAndFlags();
    AddProperty(new MP4Integer32Property(*this, "trackId"));
}

// The flags tell which optional fields exist, so the fixed three are read first and the others are
// added to match. The order of the tests is the order in the file and must not change. Flags 0x22
// add sampleDescriptionIndex and defaultSampleFlags, 8 more bytes.
void MP4TfhdAtom::Read()
{
    ReadProperties(0, 3);
    uint32_t flags = GetFlags();
    if (flags & 0x01)
        AddProperty(new MP4Integer64Property(*this, "baseDataOffset"));
    if (flags & 0x02)
        AddProperty(new MP4Integer32Property(*this, "sampleDescriptionIndex"));
    if (flags & 0x08)
        AddProperty(new MP4Integer32Property(*this, "defaultSampleDuration"));
    if (flags & 0x10)
        AddProperty(new MP4Integer32Property(*this, "defaultSampleSize"));
    if (flags & 0x20)
        AddProperty(new MP4Integer32Property(*this, "defaultSampleFlags"));
    // Starts at index 3, the first optional field, so the track id and what precedes it are not
    // read twice.
    ReadProperties(3);
    Skip();
}

MP4TrunAtom::MP4TrunAtom(MP4File& file) : MP4Atom(file, "trun")
{
    AddVersionAndFlags();
    AddProperty(new MP4Integer32Property(*this, "sampleCount"));
}

// Works like the "tfhd" Read, but the flags also choose the columns of the sample table. With
// flags 0x301 and 3 samples, a dataOffset of 4 bytes is followed by 3 rows of duration and size, 8
// bytes each, so 28 bytes come after the sample count.
void MP4TrunAtom::Read()
{
    ReadProperties(0, 3);
    uint32_t flags = GetFlags();
    if (flags & 0x001)
        AddProperty(new MP4Integer32Property(*this, "dataOffset"));
    if (flags & 0x004)
        AddProperty(new MP4Integer32Property(*this, "firstSampleFlags"));

    // Property 2 is the sample count, already read at this point, and it gives the table its
    // number of rows.
    MP4TableProperty* pTable =
        new MP4TableProperty(*this, "samples", static_cast<MP4IntegerProperty*>(m_pProperties[2]));
    AddProperty(pTable);
    if (flags & 0x100)
        pTable->AddProperty(new MP4Integer32Property(*this, "sampleDuration"));
    if (flags & 0x200)
        pTable->AddProperty(new MP4Integer32Property(*this, "sampleSize"));
    if (flags & 0x400)
        pTable->AddProperty(new MP4Integer32Property(*this, "sampleFlags"));
    if (flags & 0x800)
        pTable->AddProperty(new MP4Integer32Property(*this, "sampleCompositionTimeOffset"));

    // Runs only after the last column is in place, since the columns decide how many bytes a row
    // takes.
    ReadProperties(3);
    Skip();
}

// --- udta ----------------------------------------------------------------------------------------

MP4UdtaAtom::MP4UdtaAtom(MP4File& file) : MP4Atom(file, "udta")
{
    ExpectChildAtom("chpl", false, true);
    ExpectChildAtom("cprt", false, false);
    ExpectChildAtom("hnti", false, true);
    ExpectChildAtom("meta", false, true);
    // The literal is split because a hex escape takes in all the hex digits after it: joined up,
    // the "c" of "cpy" or the "de" of "des" would become part of the escape.
    ExpectChildAtom("\xA9" "cpy", false, true);
    ExpectChildAtom("\xA9" "des", false, true);
    ExpectChildAtom("\xA9" "nam", false, true);
    ExpectChildAtom("\xA9" "cmt", false, true);
    ExpectChildAtom("\xA9" "prd", false, true);
}

// Hint information and a name are expected only in a track's user data, and the parent isn't known
// in the constructor. They must be registered before the base Read goes through the children.
void MP4UdtaAtom::Read()
{
    if (m_pParentAtom && ATOMID(m_pParentAtom->GetType()) == ATOMID("trak")) {
        ExpectChildAtom("hinf", false, true);
        ExpectChildAtom("name", false, true);
    }
    MP4Atom::Read();
}

// --- urn -----------------------------------------------------------------------------------------

MP4UrnAtom::MP4UrnAtom(MP4File& file) : MP4Atom(file, "urn ")
{
    AddVersionAndFlags();
    AddProperty(new MP4StringProperty(*this, "name"));
    AddProperty(new MP4StringProperty(*this, "location"));
}

// Version, flags and name are read unconditionally, but the location may be missing. It is read
// only if bytes are left before the end of the atom, so an entry with just a name doesn't run into
// the atom that follows.
void MP4UrnAtom::Read()
{
    ReadProperties(0, 3);
    if (m_mp4File.GetPosition() < m_end)
        ReadProperties(3);
    Skip();
}

} // namespace mp4kit::impl

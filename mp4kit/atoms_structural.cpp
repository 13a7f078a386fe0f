// The frame of a file: file type, free space, media data, handlers, the sample table container,
// track references, data references, the Nero chapter list and a few small QuickTime atoms.

#include "mp4kit/atoms.h"
#include "mp4kit/mp4atom_props.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"

#include <algorithm>

namespace mp4kit::impl {

// --- ftyp ----------------------------------------------------------------------------------------

MP4FtypAtom::MP4FtypAtom(MP4File& file) : MP4Atom(file, "ftyp")
{
    // Brands are four characters without terminator or count, so the length is fixed.
    m_majorBrand = new MP4StringProperty(*this, "majorBrand");
    m_majorBrand->SetFixedLength(4);
    AddProperty(m_majorBrand);
    MP4Integer32Property* pMinor = new MP4Integer32Property(*this, "minorVersion");
    m_minorVersion = pMinor;
    AddProperty(pMinor);
    m_compatibleBrands = new MP4StringProperty(*this, "compatibleBrands", false, true);
    m_compatibleBrands->SetFixedLength(4);
    AddProperty(m_compatibleBrands);
}

void MP4FtypAtom::Generate()
{
    MP4Atom::Generate();
    m_majorBrand->SetValue("mp42");
    m_minorVersion->SetValue(0);
    // Makes room for the two values before they are set by index. The payload becomes 4 + 4 + 2 *
    // 4 = 16 bytes.
    m_compatibleBrands->SetCount(2);
    m_compatibleBrands->SetValue("mp42", 0);
    m_compatibleBrands->SetValue("isom", 1);
}

// The file stores no number of brands. It follows from the size and must be set before the base
// Read, which fills as many values as the property has. A payload of 16 bytes gives (16 - 8) / 4 =
// 2 brands; one of 18 bytes gives 2 as well, and its last two bytes are skipped.
void MP4FtypAtom::Read()
{
    // Below 8 the unsigned subtraction would wrap to a huge count.
    if (m_size < 8)
        throw new Exception("Invalid ftyp atom size");
    uint64_t numBrands = (m_size - 8) / 4;
    if (numBrands > 0xFFFFFFFFu)
        throw new Exception("Invalid ftyp atom size");
    m_compatibleBrands->SetCount(uint32_t(numBrands));
    MP4Atom::Read();
}

// --- free, skip, mdat ----------------------------------------------------------------------------

MP4FreeAtom::MP4FreeAtom(MP4File& file, const char* type) : MP4Atom(file, type) {}

// Only the size is remembered. Write puts out the same number of zeros, so the old content is not
// carried over.
void MP4FreeAtom::Read()
{
    Skip();
}

void MP4FreeAtom::Write()
{
    static const uint8_t zeros[1024] = {};
    BeginWrite();
    // m_size still holds the payload size here, since FinishWrite is what recomputes it. A size of
    // 2500 goes out as pieces of 1024, 1024 and 452 bytes.
    for (uint64_t left = m_size; left > 0;) {
        uint32_t piece = uint32_t(std::min<uint64_t>(left, sizeof(zeros)));
        m_mp4File.WriteBytes(zeros, piece);
        left -= piece;
    }
    FinishWrite();
}

MP4MdatAtom::MP4MdatAtom(MP4File& file) : MP4Atom(file, "mdat") {}

// The media data stays in the file; the atom keeps only its position and size.
void MP4MdatAtom::Read()
{
    Skip();
}

void MP4MdatAtom::Write()
{
    // Media data is written by the tracks between the root's BeginWrite and FinishWrite.
    MP4KIT_ASSERT(false);
}

// --- hdlr ----------------------------------------------------------------------------------------

MP4HdlrAtom::MP4HdlrAtom(MP4File& file) : MP4Atom(file, "hdlr")
{
    // Read relies on the order here: five properties come before the name, which has index 5.
    AddVersionAndFlags();
    AddReserved(*this, "reserved1", 4);
    MP4StringProperty* pType = new MP4StringProperty(*this, "handlerType");
    pType->SetFixedLength(4);
    AddProperty(pType);
    AddReserved(*this, "reserved2", 12);
    AddProperty(new MP4StringProperty(*this, "name"));
}

void MP4HdlrAtom::Read()
{
    // The name comes in three forms: NUL-terminated, counted (QuickTime), or running to the
    // end of the atom without a terminator.
    ReadProperties(0, 5);
    uint64_t pos = m_mp4File.GetPosition();
    if (pos == m_end)
        return;

    // Looks ahead at one byte and sets the position back, so that the property reads it again. A
    // count must lead exactly to the end, such as 5 with six bytes left. For "Video" and its NUL
    // the byte is 'V', 86, which does not match six bytes.
    uint8_t length;
    m_mp4File.ReadBytes(&length, 1);
    m_mp4File.SetPosition(pos);

    MP4StringProperty* pName = static_cast<MP4StringProperty*>(m_pProperties[5]);
    if (pos + length + 1 == m_end) {
        // A counted name stays counted, so that the atom is written back as it was read.
        pName->SetCountedFormat(true);
        ReadProperties(5);
    } else {
        // An unterminated name makes the string reader run on into the next atom. That atom starts
        // with its size, whose top byte is zero below 16 MB, so reading stops one byte past the
        // end and ReadProperties throws. The name is complete by then, and this is the one case
        // that is forgiven.
        try {
            ReadProperties(5);
        } catch (Exception* e) {
            if (m_mp4File.GetPosition() != m_end + 1)
                throw;
            // Exceptions are thrown as pointers, so one that ends here must be deleted here.
            delete e;
        }
    }
    // Also steps back over the byte that was read too far.
    Skip();
}

// --- stbl ----------------------------------------------------------------------------------------

MP4StblAtom::MP4StblAtom(MP4File& file) : MP4Atom(file, "stbl")
{
    ExpectChildAtom("stsd", true, true);
    ExpectChildAtom("stts", true, true);
    ExpectChildAtom("ctts", false, true);
    ExpectChildAtom("stsz", true, true);
    ExpectChildAtom("stz2", false, true);
    ExpectChildAtom("stsc", true, true);
    // Both offset tables are optional because a track has one or the other; listing either as
    // mandatory would give a warning for valid files.
    ExpectChildAtom("stco", false, true);
    ExpectChildAtom("co64", false, true);
    ExpectChildAtom("stss", false, true);
    ExpectChildAtom("stsh", false, true);
    ExpectChildAtom("stdp", false, true);
    ExpectChildAtom("sdtp", false, true);
}

void MP4StblAtom::Generate()
{
    // The base makes 'stsd', 'stts', 'stsz' and 'stsc', the children that are both mandatory and
    // single. The offset table is optional in the list, so it has to be added by hand.
    MP4Atom::Generate();
    // New tracks start with 32-bit chunk offsets; the writer widens them when needed.
    MP4Atom* pStco = CreateAtom(m_mp4File, this, "stco");
    pStco->SetParentAtom(this);
    AddChildAtom(pStco);
    pStco->Generate();
}

// --- sdtp, nmhd ----------------------------------------------------------------------------------

MP4SdtpAtom::MP4SdtpAtom(MP4File& file) : MP4FullAtom(file, "sdtp")
{
    AddProperty(new MP4BytesProperty(*this, "data"));
}

void MP4SdtpAtom::Read()
{
    // The flags of the samples have no count in the file; they fill what version and flags leave,
    // so a payload of 104 bytes gives 100. The check comes first because the subtraction would
    // wrap on a payload below 4.
    RequirePayload(4, "data");
    static_cast<MP4BytesProperty*>(m_pProperties[2])->SetValueSize(PayloadSize32("data") - 4);
    MP4Atom::Read();
}

MP4NmhdAtom::MP4NmhdAtom(MP4File& file) : MP4Atom(file, "nmhd")
{
    AddVersionAndFlags();
}

// --- track references ----------------------------------------------------------------------------

MP4TrefTypeAtom::MP4TrefTypeAtom(MP4File& file, const char* type) : MP4Atom(file, type)
{
    MP4Integer32Property* pCount = new MP4Integer32Property(*this, "entryCount");
    // The file holds no count, but the table needs a property to take its number of rows from.
    // Implicit marks it as absent from the file.
    pCount->SetImplicit(true);
    AddProperty(pCount);
    MP4TableProperty* pTable = new MP4TableProperty(*this, "entries", pCount);
    AddProperty(pTable);
    pTable->AddProperty(new MP4Integer32Property(*this, "trackId"));
}

void MP4TrefTypeAtom::Read()
{
    // A payload of 12 bytes gives 3 track IDs, and a rest of one to three bytes is skipped. The
    // count has index 0 because this atom has no version and flags.
    ForceIntegerValue(m_pProperties[0], m_size / 4);
    MP4Atom::Read();
}

// --- dref ----------------------------------------------------------------------------------------

MP4DrefAtom::MP4DrefAtom(MP4File& file) : MP4Atom(file, "dref")
{
    AddVersionAndFlags();
    MP4Integer32Property* pCount = new MP4Integer32Property(*this, "entryCount");
    // The list of children decides the count, so it is locked against being set as an ordinary
    // property. Read gets past the lock with ForceIntegerValue.
    pCount->SetReadOnly(true);
    AddProperty(pCount);
    ExpectChildAtom("url ", false, false);
    ExpectChildAtom("urn ", false, false);
    ExpectChildAtom("alis", false, false);
}

void MP4DrefAtom::Read()
{
    MP4Atom::Read();
    MP4IntegerProperty* pCount = static_cast<MP4IntegerProperty*>(m_pProperties[2]);
    // The children are known only after the base Read. If the file says 2 and one child was found,
    // the value becomes 1, so that the atom is consistent when written.
    if (pCount->GetValue() != m_pChildren.Size()) {
        log.warningf("%s: \"%s\": dref inconsistency with number of entries", "Read", m_mp4File.GetFilename());
        ForceIntegerValue(pCount, m_pChildren.Size());
    }
}

// --- chpl ----------------------------------------------------------------------------------------

MP4ChplAtom::MP4ChplAtom(MP4File& file) : MP4Atom(file, "chpl")
{
    AddVersionAndFlags();
    AddReserved(*this, "reserved", 1);
    MP4Integer32Property* pCount = new MP4Integer32Property(*this, "chaptercount");
    AddProperty(pCount);
    MP4TableProperty* pTable = new MP4TableProperty(*this, "chapters", pCount);
    AddProperty(pTable);
    pTable->AddProperty(new MP4Integer64Property(*this, "starttime"));
    pTable->AddProperty(new MP4StringProperty(*this, "title", true));
}

void MP4ChplAtom::Generate()
{
    SetVersion(1);
}

// --- gmin, ftab, ohdr ----------------------------------------------------------------------------

MP4GminAtom::MP4GminAtom(MP4File& file) : MP4Atom(file, "gmin")
{
    AddVersionAndFlags();
    AddProperty(new MP4Integer16Property(*this, "graphicsMode"));
    AddProperty(new MP4Integer16Property(*this, "opColorRed"));
    AddProperty(new MP4Integer16Property(*this, "opColorGreen"));
    AddProperty(new MP4Integer16Property(*this, "opColorBlue"));
    AddProperty(new MP4Integer16Property(*this, "balance"));
    AddReserved(*this, "reserved", 2);
}

void MP4GminAtom::Generate()
{
    MP4Atom::Generate();
    SetVersion(0);
    SetFlags(0);
    // The indexes follow the constructor: 2 is the mode, 3 to 5 the colour and 6 the balance.
    // 0x8000 is the middle of the 16-bit range.
    static_cast<MP4IntegerProperty*>(m_pProperties[2])->SetValue(0x0040);
    static_cast<MP4IntegerProperty*>(m_pProperties[3])->SetValue(0x8000);
    static_cast<MP4IntegerProperty*>(m_pProperties[4])->SetValue(0x8000);
    static_cast<MP4IntegerProperty*>(m_pProperties[5])->SetValue(0x8000);
    static_cast<MP4IntegerProperty*>(m_pProperties[6])->SetValue(0);
}

MP4FtabAtom::MP4FtabAtom(MP4File& file) : MP4Atom(file, "ftab")
{
    MP4Integer16Property* pCount = new MP4Integer16Property(*this, "entryCount");
    AddProperty(pCount);
    MP4TableProperty* pTable = new MP4TableProperty(*this, "fontEntries", pCount);
    AddProperty(pTable);
    pTable->AddProperty(new MP4Integer16Property(*this, "fontID"));
    pTable->AddProperty(new MP4StringProperty(*this, "name", true));
}

MP4OhdrAtom::MP4OhdrAtom(MP4File& file) : MP4Atom(file, "ohdr")
{
    AddVersionAndFlags();
    AddProperty(new MP4Integer8Property(*this, "EncryptionMethod"));
    AddProperty(new MP4Integer8Property(*this, "EncryptionPadding"));
    AddProperty(new MP4Integer64Property(*this, "PlaintextLength"));
    // These three lengths, at indexes 5 to 7, size the last three properties, at 8 to 10, in the
    // same order. Read depends on these positions.
    AddProperty(new MP4Integer16Property(*this, "ContentIDLength"));
    AddProperty(new MP4Integer16Property(*this, "RightsIssuerURLLength"));
    AddProperty(new MP4Integer16Property(*this, "TextualHeadersLength"));
    AddProperty(new OhdrMP4StringProperty(*this, "ContentID"));
    AddProperty(new OhdrMP4StringProperty(*this, "RightsIssuerURL"));
    AddProperty(new MP4BytesProperty(*this, "TextualHeaders"));
}

// Reads in two passes, because the three variable fields cannot be sized until their lengths have
// been read.
void MP4OhdrAtom::Read()
{
    ReadProperties(0, 8);
    auto length = [this](uint32_t index) {
        return uint32_t(static_cast<MP4IntegerProperty*>(m_pProperties[index])->GetValue());
    };
    // The lengths come from the file: check them against the atom before sizing anything.
    uint64_t left = m_end - m_mp4File.GetPosition();
    // The sum is taken in 64 bits. Lengths of 20, 40 and 10 need 70 bytes; with 50 left the atom
    // is refused.
    if (uint64_t(length(5)) + length(6) + length(7) > left)
        throw new Exception(std::string("atom '") + m_type + "' is too small; overrun at property: ContentID");

    static_cast<MP4StringProperty*>(m_pProperties[8])->SetFixedLength(length(5));
    static_cast<MP4StringProperty*>(m_pProperties[9])->SetFixedLength(length(6));
    MP4BytesProperty* pHeaders = static_cast<MP4BytesProperty*>(m_pProperties[10]);
    // The fixed size is lifted while the values are resized, then set to the new length, so that
    // both agree when the bytes are read.
    pHeaders->SetFixedSize(0);
    for (uint32_t i = 0; i < pHeaders->GetCount(); i++)
        pHeaders->SetValueSize(length(7), i);
    pHeaders->SetFixedSize(length(7));
    ReadProperties(8, 3);
    Skip();
}

// --- vmhd ----------------------------------------------------------------------------------------

MP4VmhdAtom::MP4VmhdAtom(MP4File& file) : MP4Atom(file, "vmhd")
{
    AddVersionAndFlags();
    // Graphics mode and colour, 2 + 6 bytes, are kept as one read-only block.
    AddReserved(*this, "reserved", 8);
}

void MP4VmhdAtom::Generate()
{
    MP4Atom::Generate();
    // The format prescribes flags of 1 for this atom.
    SetFlags(1);
}

} // namespace mp4kit::impl

// Movie, media and track headers and the edit list: their times and durations are written in
// 32 bits (version 0) unless a value needs 64 (version 1), decided anew at every write.

#include "mp4kit/atoms.h"
#include "mp4kit/mp4atom_props.h"
#include "mp4kit/mp4file.h"

namespace mp4kit::impl {

namespace {

// The unity matrix as nine 32-bit words, most significant byte first.
const uint8_t kUnityMatrix[36] = {
    0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00,
    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x00,
};

// Valid once property 0 has been read or set. An atom whose first property is not called "version"
// counts as version 0.
uint8_t VersionOf(MP4Atom& atom)
{
    MP4Property* p = atom.GetProperty(0);
    if (p->GetName() && std::string_view(p->GetName()) == "version")
        return uint8_t(static_cast<MP4IntegerProperty*>(p)->GetValue());
    return 0;
}

MP4Integer6432Property* AddTime(MP4Atom& atom, const char* name, uint8_t version)
{
    MP4Integer6432Property* p = new MP4Integer6432Property(atom, name);
    // Only version 1 selects the 8-byte form; a field of any other version is read as 4 bytes.
    p->SetUse64Bit(version == 1);
    atom.AddProperty(p);
    return p;
}

// Version 1 and the 8-byte form for all three fields exactly when one of them needs it.
void ChooseTimeWidth(MP4Atom& atom, MP4Property* a, MP4Property* b, MP4Property* c)
{
    MP4Integer6432Property* fields[] = {static_cast<MP4Integer6432Property*>(a),
                                        static_cast<MP4Integer6432Property*>(b),
                                        static_cast<MP4Integer6432Property*>(c)};
    // The largest 32-bit value, 0xFFFFFFFF, shifts to 0 and stays in version 0; 0x100000000 shifts
    // to 1 and moves all three fields to version 1. An atom read as version 1 with small values
    // shrinks back to version 0.
    bool use64 = false;
    for (auto* f : fields)
        use64 = use64 || (f->GetValue() >> 32) != 0;
    // Version and field width have to change together, because Read derives the width from the
    // version alone.
    atom.SetVersion(use64 ? 1 : 0);
    for (auto* f : fields)
        f->SetUse64Bit(use64);
}

} // namespace

// --- mvhd ----------------------------------------------------------------------------------------

MP4MvhdAtom::MP4MvhdAtom(MP4File& file) : MP4Atom(file, "mvhd")
{
    // Fills indices 0 and 1. The other fields depend on the version, so they are added by Generate
    // or Read, one of which must run before the atom is written.
    AddVersionAndFlags();
}

// Gives indices 2 to 9: the two times, timeScale, duration, rate, volume, reserved1, nextTrackId.
// Generate and BeginWrite use these numbers. With version and flags the payload is 100 bytes in
// version 0 and 112 in version 1, as three fields grow by 4 bytes.
void MP4MvhdAtom::AddVersionProperties(uint8_t version)
{
    AddTime(*this, "creationTime", version);
    AddTime(*this, "modificationTime", version);
    AddProperty(new MP4Integer32Property(*this, "timeScale"));
    AddTime(*this, "duration", version);
    MP4Float32Property* pRate = new MP4Float32Property(*this, "rate");
    pRate->SetFixed1616Format(true);
    AddProperty(pRate);
    MP4Float32Property* pVolume = new MP4Float32Property(*this, "volume");
    pVolume->SetFixed88Format(true);
    AddProperty(pVolume);
    AddReserved(*this, "reserved1", 70);
    AddProperty(new MP4Integer32Property(*this, "nextTrackId"));
}

void MP4MvhdAtom::Generate()
{
    SetVersion(0);
    AddVersionProperties(0);
    MP4Atom::Generate();

    uint64_t now = MP4GetAbsTimestamp();
    static_cast<MP4IntegerProperty*>(m_pProperties[2])->SetValue(now);
    static_cast<MP4IntegerProperty*>(m_pProperties[3])->SetValue(now);
    // A movie time scale of 1000 makes one tick a millisecond.
    static_cast<MP4IntegerProperty*>(m_pProperties[4])->SetValue(1000);
    static_cast<MP4Float32Property*>(m_pProperties[6])->SetValue(1.0f);
    static_cast<MP4Float32Property*>(m_pProperties[7])->SetValue(1.0f);

    uint8_t reserved[70] = {};
    // The 70 bytes cover 10 reserved bytes, the 36 of the matrix and 24 more zeros, so the matrix
    // starts at offset 10.
    memcpy(reserved + 10, kUnityMatrix, sizeof(kUnityMatrix));
    ForceBytesValue(m_pProperties[8], reserved, sizeof(reserved));
    static_cast<MP4IntegerProperty*>(m_pProperties[9])->SetValue(1);
}

void MP4MvhdAtom::Read()
{
    // Reads the version by itself, since the widths of the later fields depend on it. The second
    // call resumes at index 1, the flags, and goes on through the fields just added.
    ReadProperties(0, 1);
    AddVersionProperties(VersionOf(*this));
    ReadProperties(1);
    Skip();
}

void MP4MvhdAtom::BeginWrite()
{
    // Index 4 is left out because timeScale has 32 bits in both versions. The width is settled
    // before the base class begins the write.
    ChooseTimeWidth(*this, m_pProperties[2], m_pProperties[3], m_pProperties[5]);
    MP4Atom::BeginWrite();
}

// --- mdhd ----------------------------------------------------------------------------------------

MP4MdhdAtom::MP4MdhdAtom(MP4File& file) : MP4Atom(file, "mdhd")
{
    AddVersionAndFlags();
}

void MP4MdhdAtom::AddVersionProperties(uint8_t version)
{
    AddTime(*this, "creationTime", version);
    AddTime(*this, "modificationTime", version);
    AddProperty(new MP4Integer32Property(*this, "timeScale"));
    AddTime(*this, "duration", version);
    AddProperty(new MP4LanguageCodeProperty(*this, "language", ILC_UND));
    AddReserved(*this, "reserved", 2);
}

// Sets both times to the same moment; timeScale and duration are not given a value here.
void MP4MdhdAtom::Generate()
{
    SetVersion(0);
    AddVersionProperties(0);
    MP4Atom::Generate();

    uint64_t now = MP4GetAbsTimestamp();
    static_cast<MP4IntegerProperty*>(m_pProperties[2])->SetValue(now);
    static_cast<MP4IntegerProperty*>(m_pProperties[3])->SetValue(now);
}

void MP4MdhdAtom::Read()
{
    ReadProperties(0, 1);
    AddVersionProperties(VersionOf(*this));
    ReadProperties(1);
    Skip();
}

void MP4MdhdAtom::BeginWrite()
{
    ChooseTimeWidth(*this, m_pProperties[2], m_pProperties[3], m_pProperties[5]);
    MP4Atom::BeginWrite();
}

// --- tkhd ----------------------------------------------------------------------------------------

MP4TkhdAtom::MP4TkhdAtom(MP4File& file) : MP4Atom(file, "tkhd")
{
    AddVersionAndFlags();
}

// Gives indices 2 to 14. Unlike in the other two headers, duration is index 6, since trackId and
// reserved1 come before it; the matrix is index 12.
void MP4TkhdAtom::AddVersionProperties(uint8_t version)
{
    AddTime(*this, "creationTime", version);
    AddTime(*this, "modificationTime", version);
    AddProperty(new MP4Integer32Property(*this, "trackId"));
    AddReserved(*this, "reserved1", 4);
    AddTime(*this, "duration", version);
    AddReserved(*this, "reserved2", 8);
    AddProperty(new MP4Integer16Property(*this, "layer"));
    AddProperty(new MP4Integer16Property(*this, "alternate_group"));
    MP4Float32Property* pVolume = new MP4Float32Property(*this, "volume");
    pVolume->SetFixed88Format(true);
    AddProperty(pVolume);
    AddReserved(*this, "reserved3", 2);
    AddProperty(new MP4BytesProperty(*this, "matrix", 36));
    MP4Float32Property* pWidth = new MP4Float32Property(*this, "width");
    pWidth->SetFixed1616Format(true);
    AddProperty(pWidth);
    MP4Float32Property* pHeight = new MP4Float32Property(*this, "height");
    pHeight->SetFixed1616Format(true);
    AddProperty(pHeight);
}

void MP4TkhdAtom::Generate()
{
    SetVersion(0);
    AddVersionProperties(0);
    MP4Atom::Generate();

    uint64_t now = MP4GetAbsTimestamp();
    static_cast<MP4IntegerProperty*>(m_pProperties[2])->SetValue(now);
    static_cast<MP4IntegerProperty*>(m_pProperties[3])->SetValue(now);
    static_cast<MP4BytesProperty*>(m_pProperties[12])->SetValue(kUnityMatrix, sizeof(kUnityMatrix));
}

void MP4TkhdAtom::Read()
{
    ReadProperties(0, 1);
    AddVersionProperties(VersionOf(*this));
    ReadProperties(1);
    Skip();
}

void MP4TkhdAtom::BeginWrite()
{
    ChooseTimeWidth(*this, m_pProperties[2], m_pProperties[3], m_pProperties[6]);
    MP4Atom::BeginWrite();
}

// --- elst ----------------------------------------------------------------------------------------

MP4ElstAtom::MP4ElstAtom(MP4File& file) : MP4Atom(file, "elst")
{
    AddVersionAndFlags();
    MP4Integer32Property* pCount = new MP4Integer32Property(*this, "entryCount");
    AddProperty(pCount);
    // The table takes its row count from pCount, so entryCount must come before it in the file.
    // The table has no columns until AddEntryColumns runs.
    m_entries = new MP4TableProperty(*this, "entries", pCount);
    AddProperty(m_entries);
}

// A row takes 4 + 4 + 2 + 2 = 12 bytes in version 0 and 20 in version 1. The two column pointers
// are kept for BeginWrite and are null until this has run.
void MP4ElstAtom::AddEntryColumns(uint8_t version)
{
    m_segmentDuration = new MP4Integer6432Property(*this, "segmentDuration");
    m_segmentDuration->SetUse64Bit(version == 1);
    m_entries->AddProperty(m_segmentDuration);
    m_mediaTime = new MP4Integer6432Property(*this, "mediaTime");
    m_mediaTime->SetUse64Bit(version == 1);
    m_entries->AddProperty(m_mediaTime);
    m_entries->AddProperty(new MP4Integer16Property(*this, "mediaRate"));
    m_entries->AddProperty(new MP4Integer16Property(*this, "reserved"));
}

void MP4ElstAtom::Generate()
{
    SetVersion(0);
    AddEntryColumns(VersionOf(*this));
    MP4Atom::Generate();
}

void MP4ElstAtom::Read()
{
    ReadProperties(0, 1);
    AddEntryColumns(VersionOf(*this));
    ReadProperties(1);
    Skip();
}

void MP4ElstAtom::BeginWrite()
{
    // Any row may need 64 bits, not only the first: the whole column shares one width.
    bool use64 = false;
    // An empty table leaves both loops at once and is written as version 0.
    for (uint32_t i = 0; i < m_segmentDuration->GetCount() && !use64; i++)
        use64 = (m_segmentDuration->GetValue(i) >> 32) != 0;
    // A media time of -1 read from a version 1 file has all 64 bits set, so it counts as needing
    // 64 bits and the list stays in version 1.
    for (uint32_t i = 0; i < m_mediaTime->GetCount() && !use64; i++)
        use64 = (m_mediaTime->GetValue(i) >> 32) != 0;
    SetVersion(use64 ? 1 : 0);
    m_segmentDuration->SetUse64Bit(use64);
    m_mediaTime->SetUse64Bit(use64);
    MP4Atom::BeginWrite();
}

} // namespace mp4kit::impl

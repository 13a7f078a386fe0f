/*
 * Reads, builds, writes and searches the tree of atoms that makes up an MP4 file. On reading,
 * ReadAtom parses a header, creates the matching object and calls its Read, which loads the
 * properties and then calls ReadAtom again for the children. On writing, BeginWrite leaves a blank
 * size, the content follows, and FinishWrite goes back to fill the size in. An atom owns its
 * properties and children. They share the position of one MP4File, so a reader must leave it at
 * the end of its atom.
 */
#include "mp4kit/mp4atom.h"

#include "mp4kit/mp4atom_props.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mp4kit::impl {

namespace {

// Numbers in the file are big-endian; the shifts give the right value on any host. The bytes 00 00
// 01 20 become 288.
uint32_t ReadUInt32(MP4File& file)
{
    uint8_t b[4];
    file.ReadBytes(b, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

uint64_t ReadUInt64(MP4File& file)
{
    // The high half is read in a statement of its own: within one expression the order of the two
    // reads would not be fixed.
    uint64_t hi = ReadUInt32(file);
    return (hi << 32) | ReadUInt32(file);
}

void WriteUInt32(MP4File& file, uint32_t value)
{
    const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    file.WriteBytes(b, 4);
}

void WriteUInt64(MP4File& file, uint64_t value)
{
    WriteUInt32(file, uint32_t(value >> 32));
    WriteUInt32(file, uint32_t(value));
}

// The first component of a path (up to '[', '.' or the end) matches a type when it is "*" or a
// prefix of the type, compared with case. An empty component and the root's empty type match
// nothing.
bool FirstComponentMatches(const char* type, const char* path)
{
    if (!path || type[0] == '\0')
        return false;
    // For "trak[1].mdia" this is 4, so just "trak" is compared. As a prefix is enough, "tra"
    // matches 'trak' too.
    size_t len = strcspn(path, "[.");
    if (len == 0)
        return false;
    if (len == 1 && path[0] == '*')
        return true;
    if (len > strlen(type))
        return false;
    return strncmp(type, path, len) == 0;
}

// The "[n]" subscript of the first component, 0 when there is none.
uint32_t FirstComponentIndex(const char* path)
{
    // The bracket is looked for in the first component alone: "moov.trak[1]" gives 0 here, and the
    // 1 is found when the search has moved on to "trak[1]". A subscript that is not a number also
    // counts as 0.
    size_t len = strcspn(path, ".");
    const char* bracket = static_cast<const char*>(memchr(path, '[', len));
    if (!bracket)
        return 0;
    unsigned value = 0;
    if (sscanf(bracket + 1, "%u", &value) != 1)
        return 0;
    return value;
}

// A lower bound of the bits one row of a table occupies in the file.
uint64_t MinimumRowBits(MP4TableProperty& table)
{
    // Two 32-bit columns give 64. The sum must never be too high, or ReadProperties would refuse
    // valid tables; too low only weakens its check. Implicit columns take no space in the file.
    uint64_t bits = 0;
    for (uint32_t i = 0; i < table.GetNumberOfProperties(); i++) {
        MP4Property* p = table.GetProperty(i);
        if (p->IsImplicit())
            continue;
        switch (p->GetType()) {
        case Integer8Property:
        case StringProperty: // at least a count byte or a terminator
        case BasicTypeProperty:
            bits += 8;
            break;
        case Integer16Property:
        case Float32Property: // 8.8 at the least
        case LanguageCodeProperty:
            bits += 16;
            break;
        case Integer24Property:
            bits += 24;
            break;
        case Integer32Property:
        case Integer6432Property:
            bits += 32;
            break;
        case Integer64Property:
            // Bitfields report the 64-bit type although they may be just a few bits wide, so they
            // have to be told apart first.
            if (auto* bitfield = dynamic_cast<MP4BitfieldProperty*>(p))
                bits += bitfield->GetNumBits();
            else
                bits += 64;
            break;
        case Float64Property:
            bits += 64;
            break;
        // Adding nothing keeps the sum a lower bound. A row of nothing but such columns gives 0,
        // which turns the check off.
        default: // bytes: their size is known only row by row
            break;
        }
    }
    return bits;
}

} // namespace

MP4Atom::MP4Atom(MP4File& file, const char* type) : m_mp4File(file)
{
    SetType(type);
}

// Deleting an atom deletes the whole subtree below it. A child that must survive has to be taken
// out with DeleteChildAtom first.
MP4Atom::~MP4Atom()
{
    for (uint32_t i = 0; i < m_pProperties.Size(); i++)
        delete m_pProperties[i];
    for (uint32_t i = 0; i < m_pExpectedChildren.Size(); i++)
        delete m_pExpectedChildren[i];
    for (uint32_t i = 0; i < m_pChildren.Size(); i++)
        delete m_pChildren[i];
}

void MP4Atom::SetType(const char* type)
{
    // Clearing first leaves no bytes of a former, longer name behind. A null or empty type yields
    // an empty name, which is what the root has.
    memset(m_type, 0, sizeof(m_type));
    if (type && type[0] != '\0') {
        // Types are four bytes; a shorter name is padded with NULs, never read past its end.
        for (int i = 0; i < 4 && type[i] != '\0'; i++)
            m_type[i] = type[i];
    }
}

void MP4Atom::SetExtendedType(const uint8_t* extendedType)
{
    memcpy(m_extendedType, extendedType, sizeof(m_extendedType));
}

// The atom takes ownership. Position in the list is position in the file, and subclasses address
// properties by that index.
void MP4Atom::AddProperty(MP4Property* pProperty)
{
    MP4KIT_ASSERT(pProperty);
    m_pProperties.Add(pProperty);
}

void MP4Atom::AddVersionAndFlags()
{
    AddProperty(new MP4Integer8Property(*this, "version"));
    AddProperty(new MP4Integer24Property(*this, "flags"));
}

void MP4Atom::AddReserved(MP4Atom& parent, const char* name, uint32_t size)
{
    MP4BytesProperty* pReserved = new MP4BytesProperty(parent, name, size);
    // Locked, because nothing should set these bytes as an ordinary property.
    pReserved->SetReadOnly();
    AddProperty(pReserved);
}

void MP4Atom::DeleteProperties()
{
    for (uint32_t i = 0; i < m_pProperties.Size(); i++)
        delete m_pProperties[i];
    // Emptied at once, so that the destructor does not delete the same objects again.
    m_pProperties.Resize(0);
}

void MP4Atom::ExpectChildAtom(const char* name, bool mandatory, bool onlyOne)
{
    // The last field counts the children of this type met while reading and starts at 0.
    m_pExpectedChildren.Add(new MP4ChildAtomInfo{name, mandatory, onlyOne, 0});
}

// Takes the child out of the list but does not delete it; from then on the caller is responsible
// for the object. An atom that is not in the list is ignored.
void MP4Atom::DeleteChildAtom(MP4Atom* child)
{
    for (uint32_t i = 0; i < m_pChildren.Size(); i++) {
        if (m_pChildren[i] == child) {
            m_pChildren.Delete(i);
            return;
        }
    }
}

// The root has depth 0, its children 1. ReadAtom compares the result with its limit.
unsigned MP4Atom::GetDepth() const
{
    unsigned depth = 0;
    for (const MP4Atom* a = m_pParentAtom; a; a = a->m_pParentAtom)
        depth++;
    return depth;
}

// Compares whole names with case and knows no paths; FindProperty does the search by path.
// Properties without a name are passed over.
MP4Property* MP4Atom::FindOwnProperty(const char* name)
{
    for (uint32_t i = 0; i < m_pProperties.Size(); i++) {
        const char* n = m_pProperties[i]->GetName();
        if (n && strcmp(n, name) == 0)
            return m_pProperties[i];
    }
    return nullptr;
}

MP4IntegerProperty* MP4Atom::FindIntegerOwnProperty(const char* name)
{
    MP4Property* p = FindOwnProperty(name);
    // Relies on the integer types being listed first in the enumeration, up to
    // Integer6432Property; the cast below would be wrong for a type that slipped in between.
    if (!p || p->GetType() > Integer6432Property)
        return nullptr;
    return static_cast<MP4IntegerProperty*>(p);
}

// Lets the readers set a value that callers may not change, such as a count worked out from the
// atom's size. The lock is lifted for the one call and then put back as it was.
void MP4Atom::ForceIntegerValue(MP4Property* property, uint64_t value, uint32_t index)
{
    MP4KIT_ASSERT(property && property->GetType() <= Integer6432Property);
    bool readOnly = property->IsReadOnly();
    property->SetReadOnly(false);
    static_cast<MP4IntegerProperty*>(property)->SetValue(value, index);
    property->SetReadOnly(readOnly);
}

void MP4Atom::ForceBytesValue(MP4Property* property, const uint8_t* value, uint32_t size)
{
    MP4KIT_ASSERT(property && property->GetType() == BytesProperty);
    bool readOnly = property->IsReadOnly();
    property->SetReadOnly(false);
    static_cast<MP4BytesProperty*>(property)->SetValue(value, size);
    property->SetReadOnly(readOnly);
}

void MP4Atom::RequirePayload(uint64_t minSize, const char* property)
{
    if (m_size < minSize)
        throw new Exception(std::string("atom '") + m_type + "' is too small; overrun at property: " + property);
}

uint32_t MP4Atom::PayloadSize32(const char* property)
{
    // Byte properties take 32-bit sizes; without this check a larger payload would be cut to its
    // low 32 bits.
    if (m_size > 0xFFFFFFFFu)
        throw new Exception(std::string("atom '") + m_type + "' is too large for property: " + property);
    return uint32_t(m_size);
}

// ---------------------------------------------------------------------------------------------
// Reading

bool MP4Atom::IsReasonableType(const char* type)
{
    // Affects the log alone. The last character may be a space, as in "url ". The cast is needed
    // because isalnum is undefined for negative values, which a plain char can hold.
    for (int i = 0; i < 3; i++) {
        if (!isalnum(static_cast<unsigned char>(type[i])))
            return false;
    }
    unsigned char last = static_cast<unsigned char>(type[3]);
    return isalnum(last) || last == ' ';
}

// Reads one atom with all it contains and leaves the position at its end. The size is checked in
// steps that build on each other: first against its own header, then the header against the
// parent, then the payload against what the parent has left. The new atom is returned to the
// caller, which has to put it into the parent's list.
MP4Atom* MP4Atom::ReadAtom(MP4File& file, MP4Atom* parent)
{
    uint64_t pos = file.GetPosition();
    log.verbose1f("\"%s\": pos = 0x%" PRIx64, file.GetFilename(), pos);

    uint8_t hdrSize = 8;
    uint64_t dataSize = ReadUInt32(file);
    char type[5] = {0, 0, 0, 0, 0};
    file.ReadBytes(reinterpret_cast<uint8_t*>(type), 4);
    // A size of 1 announces a 64-bit size after the type. The header then has 16 bytes, or 32
    // together with the 16 bytes of a 'uuid'.
    if (dataSize == 1) {
        dataSize = ReadUInt64(file);
        hdrSize += 8;
    }
    uint8_t extendedType[16] = {};
    if (ATOMID(type) == ATOMID("uuid")) {
        file.ReadBytes(extendedType, sizeof(extendedType));
        hdrSize += 16;
    }

    if (dataSize == 0) {
        // Runs to the end of the file. A header that already ends past it is caught below.
        uint64_t fileSize = file.GetSize();
        dataSize = fileSize > pos ? fileSize - pos : 0;
    }

    // The stored size includes the header, so a size of 4 with an 8-byte header is impossible. The
    // subtraction below would wrap on it.
    if (dataSize < hdrSize) {
        std::string msg = std::string("Invalid atom size in '") + type + "' atom, dataSize = " +
                          std::to_string(dataSize) + " cannot be less than hdrSize = " + std::to_string(hdrSize);
        log.errorf("%s: \"%s\": %s", "ReadAtom", file.GetFilename(), msg.c_str());
        throw new Exception(msg);
    }

    dataSize -= hdrSize;
    log.verbose1f("\"%s\": type = \"%s\" data-size = %" PRIu64 " (0x%" PRIx64 ") hdr %u", file.GetFilename(), type,
                  dataSize, dataSize, hdrSize);

    uint64_t parentEnd = parent->GetEnd();
    if (pos + hdrSize > parentEnd) {
        // The header itself does not fit in the parent: there is no payload to cut down to.
        std::string msg = std::string("Invalid atom size in '") + type + "' atom, header of " +
                          std::to_string(hdrSize) + " bytes extends outside parent atom";
        log.errorf("%s: \"%s\": %s", "ReadAtom", file.GetFilename(), msg.c_str());
        throw new Exception(msg);
    }
    // Compared by subtraction, since a sum with a huge size could wrap; the check above guarantees
    // that the difference is not negative. In a parent that ends at 1000, an atom at 900 with an
    // 8-byte header and a payload of 200 is cut down to 92.
    if (dataSize > parentEnd - (pos + hdrSize)) {
        uint64_t end = pos + hdrSize + dataSize; // for the message only; may wrap on hostile sizes
        log.errorf("%s: \"%s\": invalid atom size, extends outside parent atom - skipping to end of \"%s\" \"%s\" "
                   "%" PRIu64 " vs %" PRIu64,
                   "ReadAtom", file.GetFilename(), parent->GetType(), type, end, parentEnd);
        log.verbose1f("\"%s\": parent %s (%" PRIu64 ") pos %" PRIu64 " hdr %d data %" PRIu64 " sum %" PRIu64,
                      file.GetFilename(), parent->GetType(), parentEnd, pos, hdrSize, dataSize, end);
        dataSize = parentEnd - (pos + hdrSize);
    }

    MP4Atom* pAtom = CreateAtom(file, parent, type);
    // Position and size have to be set before Read, which takes the limit of its properties and
    // children from them.
    pAtom->SetStart(pos);
    pAtom->SetEnd(pos + hdrSize + dataSize);
    pAtom->SetSize(dataSize);
    if (ATOMID(type) == ATOMID("uuid"))
        pAtom->SetExtendedType(extendedType);

    try {
        if (pAtom->IsUnknownType()) {
            if (!IsReasonableType(pAtom->GetType()))
                log.warningf("%s: \"%s\": atom type %s is suspect", "ReadAtom", file.GetFilename(), pAtom->GetType());
            else
                log.verbose1f("\"%s\": Info: atom type %s is unknown", file.GetFilename(), pAtom->GetType());
            if (dataSize > 0) {
                // Kept whole, so that it is written back unchanged.
                pAtom->AddProperty(new MP4BytesProperty(*pAtom, "data", pAtom->PayloadSize32("data")));
            }
        }
        // The parent must be known before the depth is taken, as GetDepth follows the parent
        // pointers. The limit matters because ReadAtom, Read and ReadChildAtoms call each other
        // for each level, and deep nesting in a file would otherwise use up the stack.
        pAtom->SetParentAtom(parent);
        if (pAtom->GetDepth() > kMaxReadDepth)
            throw new Exception(std::string("atom '") + pAtom->GetType() + "' is nested too deeply");
        pAtom->Read();
    } catch (...) {
        // The atom is not in the parent's list yet, so nobody else would delete it. The bare throw
        // passes on the same exception pointer.
        delete pAtom;
        throw;
    }
    return pAtom;
}

void MP4Atom::Read()
{
    if (!IsRootAtom() && m_size > 1000000)
        log.verbose1f("%s: \"%s\": %s atom size %" PRIu64 " is suspect", "Read", m_mp4File.GetFilename(), m_type,
                      m_size);
    ReadProperties();
    // An atom that expects no children is not searched for any; what follows its properties is
    // skipped. One that expects some accepts other types as well.
    if (m_pExpectedChildren.Size() > 0)
        ReadChildAtoms();
    Skip();
}

// Subclasses call this in stages when a later property depends on an earlier one, as 'hdlr' and
// 'ohdr' do. A start past the last property does nothing, and a count that is too large is cut to
// the properties that exist.
void MP4Atom::ReadProperties(uint32_t startIndex, uint32_t count)
{
    uint32_t numProperties = m_pProperties.Size();
    if (startIndex >= numProperties)
        return;
    if (count > numProperties - startIndex)
        count = numProperties - startIndex;

    for (uint32_t i = startIndex; i < startIndex + count; i++) {
        MP4Property* p = m_pProperties[i];
        if (p->GetType() == TableProperty && !p->IsImplicit()) {
            // The row count comes from the file: refuse one that cannot fit in what is left of
            // this atom before any row is allocated or read.
            uint64_t pos = m_mp4File.GetPosition();
            uint64_t left = m_end > pos ? m_end - pos : 0;
            uint64_t rowBits = MinimumRowBits(*static_cast<MP4TableProperty*>(p));
            // With rows of two 32-bit columns, 64 bits each, and 16 bytes left, at most 2 rows
            // fit: a count of 3 needs 192 bits against 128 and is refused. Implicit tables are
            // left out because they take no space in the file.
            if (rowBits > 0 && uint64_t(p->GetCount()) * rowBits > left * 8)
                throw new Exception(std::string("atom '") + m_type + "' is too small; overrun at property: " +
                                    (p->GetName() ? p->GetName() : ""));
        }
        p->Read(m_mp4File);

        uint64_t pos = m_mp4File.GetPosition();
        // The check comes after the read, so the position may already be past the end when this
        // throws. The reader of 'hdlr' uses that position to recognise a name without terminator.
        if (pos > m_end) {
            log.verbose1f("ReadProperties: insufficient data for property: %s pos 0x%" PRIx64 " atom end 0x%" PRIx64,
                          p->GetName() ? p->GetName() : "", pos, m_end);
            throw new Exception(std::string("atom '") + m_type +
                                "' is too small; overrun at property: " + (p->GetName() ? p->GetName() : ""));
        }

        // Tables can be long, so they need a higher log level than single values.
        int32_t dumpLevel = p->GetType() == TableProperty ? MP4_LOG_VERBOSE2 : MP4_LOG_VERBOSE1;
        if (log.verbosity() >= dumpLevel)
            p->Dump(0, true);
    }
}

void MP4Atom::ReadChildAtoms()
{
    const char* fileName = m_mp4File.GetFilename();
    bool isUdta = ATOMID(m_type) == ATOMID("udta");
    log.verbose1f("\"%s\": of %s", fileName, m_type[0] ? m_type : "root");

    // The position is taken anew each time, because ReadAtom leaves it at the end of the child. A
    // header has at least 8 bytes, so the loop moves on even when the payload is empty.
    for (uint64_t pos = m_mp4File.GetPosition(); pos < m_end; pos = m_mp4File.GetPosition()) {
        uint64_t left = m_end - pos;
        if (left < 8) {
            // Fewer than 8 bytes cannot hold a header. They are kept and written back after the
            // children. This moves the position to the end, so the continue below finishes the
            // loop.
            KeepRemainingBytes();
            if (isUdta && left == 4) {
                // A 'udta' atom may end with a 32-bit zero, so four bytes are normal there and
                // only another value is worth a warning. Counted from the back, since the buffer
                // may hold earlier bytes.
                const uint8_t* t = m_trailingBytes.data() + m_trailingBytes.size() - 4;
                uint32_t terminator = (uint32_t(t[0]) << 24) | (uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | t[3];
                if (terminator != 0)
                    log.warningf("%s: \"%s\": In udta atom, end value is not zero %x", "ReadChildAtoms", fileName,
                                 terminator);
            } else {
                log.warningf("%s: \"%s\": In %s atom, extra %" PRId64 " bytes at end of atom", "ReadChildAtoms",
                             fileName, m_type, int64_t(left));
            }
            continue;
        }

        MP4Atom* pChild = ReadAtom(m_mp4File, this);
        // From here on the child belongs to this atom.
        m_pChildren.Add(pChild);

        MP4ChildAtomInfo* pInfo = nullptr;
        for (uint32_t i = 0; i < m_pExpectedChildren.Size(); i++) {
            if (ATOMID(m_pExpectedChildren[i]->m_name) == ATOMID(pChild->GetType())) {
                pInfo = m_pExpectedChildren[i];
                break;
            }
        }
        if (pInfo) {
            pInfo->m_count++;
            // Repeated and unexpected children are reported but stay in the tree, so they are
            // written back as well.
            if (pInfo->m_onlyOne && pInfo->m_count >= 2)
                log.warningf("%s: \"%s\": In atom %s multiple child atoms %s", "ReadChildAtoms", fileName, m_type,
                             pChild->GetType());
        } else if (!pChild->IsUnknownType()) {
            log.verbose1f("%s: \"%s\": In atom %s unexpected child atom %s", "ReadChildAtoms", fileName, m_type,
                          pChild->GetType());
        }
    }

    // The counts are complete only after the loop. A missing child is not an error, so incomplete
    // files can still be opened.
    for (uint32_t i = 0; i < m_pExpectedChildren.Size(); i++) {
        MP4ChildAtomInfo* pInfo = m_pExpectedChildren[i];
        if (pInfo->m_mandatory && pInfo->m_count == 0)
            log.warningf("%s: \"%s\": In atom %s missing child atom %s", "ReadChildAtoms", fileName, m_type,
                         pInfo->m_name);
    }
    log.verbose1f("\"%s\": finished %s", fileName, m_type);
}

void MP4Atom::KeepRemainingBytes()
{
    uint64_t pos = m_mp4File.GetPosition();
    if (pos >= m_end)
        return;
    uint64_t count = m_end - pos;
    if (count > 0xFFFFFFFFu)
        throw new Exception(std::string("atom '") + m_type + "' is too large to keep its trailing bytes");
    // The file is asked about the range before the buffer grows, as the count comes from the file.
    m_mp4File.CheckReadable(count);
    // Added behind what is already there, not in its place.
    size_t before = m_trailingBytes.size();
    m_trailingBytes.resize(before + size_t(count));
    m_mp4File.ReadBytes(m_trailingBytes.data() + before, uint32_t(count));
}

void MP4Atom::Skip()
{
    uint64_t pos = m_mp4File.GetPosition();
    if (pos != m_end)
        log.verbose1f("\"%s\": Skip: %" PRIu64 " bytes", m_mp4File.GetFilename(), m_end - pos);
    // Sets the position even if it is past the end already, so it can also step back. The bytes
    // passed over are not kept.
    m_mp4File.SetPosition(m_end);
}

// ---------------------------------------------------------------------------------------------
// Generating and writing

void MP4Atom::Generate()
{
    // The properties get their initial values first, then the required children are made, each
    // building its own subtree in turn.
    for (uint32_t i = 0; i < m_pProperties.Size(); i++)
        m_pProperties[i]->Generate();

    for (uint32_t i = 0; i < m_pExpectedChildren.Size(); i++) {
        MP4ChildAtomInfo* pInfo = m_pExpectedChildren[i];
        // A mandatory child that may repeat is left out, since the number needed is not known
        // here. For 'moov' this makes 'mvhd' but no 'trak'.
        if (!pInfo->m_mandatory || !pInfo->m_onlyOne)
            continue;
        MP4Atom* pChild = CreateAtom(m_mp4File, this, pInfo->m_name);
        pChild->SetParentAtom(this);
        // Linked before it is generated, so that the tree already owns the child if that step
        // throws.
        m_pChildren.Add(pChild);
        pChild->Generate();
    }
}

// Writes the header with a size of 0, because the size is not known until the content is out. Each
// call needs a FinishWrite to fill it in.
void MP4Atom::BeginWrite()
{
    m_start = m_mp4File.GetPosition();
    if (ATOMID(m_type) == ATOMID("mdat")) {
        // A reserve in front of the media data: a large 'mdat' takes it for a 64-bit header.
        static const uint8_t reserve[8] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
        m_mp4File.WriteBytes(reserve, sizeof(reserve));
        // The start is that of the 'mdat' header itself, behind the reserve, so the size does not
        // include the reserve.
        m_start += 8;
    }
    WriteUInt32(m_mp4File, 0);
    m_mp4File.WriteBytes(reinterpret_cast<const uint8_t*>(m_type), 4);
    if (ATOMID(m_type) == ATOMID("uuid"))
        m_mp4File.WriteBytes(m_extendedType, sizeof(m_extendedType));
}

void MP4Atom::Write()
{
    const char* fileName = m_mp4File.GetFilename();
    BeginWrite();
    log.verbose1f("Write: \"%s\": type %s", fileName, m_type);

    // Properties, children, trailing bytes: the same order as in reading, so that the atom comes
    // back with the same structure.
    for (uint32_t i = 0; i < m_pProperties.Size(); i++) {
        MP4Property* p = m_pProperties[i];
        p->Write(m_mp4File);
        int32_t dumpLevel = p->GetType() == TableProperty ? MP4_LOG_VERBOSE2 : MP4_LOG_VERBOSE1;
        if (log.verbosity() >= dumpLevel) {
            log.printf(dumpLevel, "Write: ");
            p->Dump(0, false);
        }
    }
    for (uint32_t i = 0; i < m_pChildren.Size(); i++)
        m_pChildren[i]->Write();
    if (!m_trailingBytes.empty())
        m_mp4File.WriteBytes(m_trailingBytes.data(), uint32_t(m_trailingBytes.size()));

    log.verbose1f("Write: \"%s\": finished %s", fileName, m_type);
    FinishWrite();
}

void MP4Atom::FinishWrite()
{
    m_end = m_mp4File.GetPosition();
    // At this point the size includes the header, as the format wants it; below it is reduced to
    // the payload again.
    m_size = m_end - m_start;
    log.verbose1f("end: type %s %" PRIu64 " %" PRIu64 " size %" PRIu64, m_type, m_start, m_end, m_size);

    // Suppose the reserve is at 100 and the header at 108. The long header starts at 100 with the
    // size 1 and the type, and the 64-bit size covers the old header at 108. The media data at 116
    // does not move, so chunk offsets stay valid. The total grows by the 8 bytes of the reserve.
    if (ATOMID(m_type) == ATOMID("mdat") && m_size > 0xFFFFFFFFu) {
        m_start -= 8;
        m_mp4File.SetPosition(m_start);
        WriteUInt32(m_mp4File, 1);
        m_mp4File.WriteBytes(reinterpret_cast<const uint8_t*>(m_type), 4);
        WriteUInt64(m_mp4File, m_size + 8);
    } else {
        // Other atoms have no reserve in front and must fit a 32-bit size.
        MP4KIT_ASSERT(m_size <= (uint64_t)0xFFFFFFFF);
        m_mp4File.SetPosition(m_start);
        WriteUInt32(m_mp4File, uint32_t(m_size));
    }
    // Back to the end, so that the next atom is written behind this one and not over it.
    m_mp4File.SetPosition(m_end);

    // Leaves the payload size, as ReadAtom sets it. This holds for a long 'mdat' too, because its
    // size was measured from the later header.
    m_size -= 8;
    if (ATOMID(m_type) == ATOMID("uuid"))
        m_size -= 16;
}

// Writes the atom again in its old place and restores the position afterwards. The new form must
// be as long as the old one, since what follows in the file is not moved. An end of 0 means that
// the atom has no place in the file yet.
void MP4Atom::Rewrite()
{
    if (m_end == 0)
        return;
    uint64_t pos = m_mp4File.GetPosition();
    m_mp4File.SetPosition(m_start);
    Write();
    m_mp4File.SetPosition(pos);
}

void MP4Atom::Dump(uint8_t indent, bool dumpImplicits)
{
    const char* fileName = m_mp4File.GetFilename();
    if (!IsRootAtom()) {
        std::string context;
        // Walks up to the root and puts each type in front, which gives a path such as
        // "moov.trak.tkhd".
        for (MP4Atom* a = this; a && !a->IsRootAtom(); a = a->m_pParentAtom)
            context = context.empty() ? std::string(a->m_type) : std::string(a->m_type) + "." + context;
        log.dump(indent, "\"%s\": type %s (%s)", fileName, m_type, context.c_str());
    }
    for (uint32_t i = 0; i < m_pProperties.Size(); i++) {
        MP4Property* p = m_pProperties[i];
        if (p->GetType() == TableProperty && log.verbosity() < MP4_LOG_VERBOSE2) {
            log.dump(indent + 1, "\"%s\": <table entries suppressed>", fileName);
            continue;
        }
        p->Dump(indent + 1, dumpImplicits);
    }
    for (uint32_t i = 0; i < m_pChildren.Size(); i++)
        m_pChildren[i]->Dump(indent + 1, dumpImplicits);
}

// ---------------------------------------------------------------------------------------------
// Lookup by path

MP4Atom* MP4Atom::FindAtom(const char* name)
{
    if (!name)
        return nullptr;
    // The root has no type that a path could name, so it passes the path on whole.
    if (IsRootAtom())
        return FindChildAtom(name);
    if (!FirstComponentMatches(m_type, name))
        return nullptr;
    log.verbose1f("\"%s\": FindAtom: matched %s", m_mp4File.GetFilename(), name);

    const char* rest = strchr(name, '.');
    // The path ends here, so this atom is the result; a final dot makes no difference. Otherwise
    // "moov.trak" goes on as "trak" to the children.
    if (!rest || rest[1] == '\0')
        return this;
    return FindChildAtom(rest + 1);
}

MP4Atom* MP4Atom::FindChildAtom(const char* name)
{
    if (!name)
        return nullptr;
    // Counts down over the matching children, so "trak[1]" is the second 'trak' and "*[2]" the
    // third child of whatever type.
    uint32_t n = FirstComponentIndex(name);
    for (uint32_t i = 0; i < m_pChildren.Size(); i++) {
        if (!FirstComponentMatches(m_pChildren[i]->GetType(), name))
            continue;
        // The child gets the same path, because its FindAtom checks and removes its own component.
        // It ignores the subscript, which has been used up here.
        if (n == 0)
            return m_pChildren[i]->FindAtom(name);
        n--;
    }
    return nullptr;
}

// Follows the path like FindAtom, but the last component has to be a property: a path that ends
// with an atom gives false.
bool MP4Atom::FindProperty(const char* name, MP4Property** ppProperty, uint32_t* pIndex)
{
    if (!name)
        return false;
    if (!IsRootAtom()) {
        if (!FirstComponentMatches(m_type, name))
            return false;
        log.verbose1f("\"%s\": FindProperty: matched %s", m_mp4File.GetFilename(), name);
        const char* rest = strchr(name, '.');
        if (!rest || rest[1] == '\0')
            return false;
        name = rest + 1;
    }

    // Properties are tried before children, so a property wins over a child that the same name
    // would match.
    for (uint32_t i = 0; i < m_pProperties.Size(); i++) {
        if (m_pProperties[i]->FindProperty(name, ppProperty, pIndex))
            return true;
    }

    uint32_t n = FirstComponentIndex(name);
    for (uint32_t i = 0; i < m_pChildren.Size(); i++) {
        if (!FirstComponentMatches(m_pChildren[i]->GetType(), name))
            continue;
        // Once the subscript has picked a child, its answer is final; later children are not
        // tried.
        if (n == 0)
            return m_pChildren[i]->FindProperty(name, ppProperty, pIndex);
        n--;
    }

    log.verbose1f("\"%s\": FindProperty: no match for %s", m_mp4File.GetFilename(), name);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Version and flags

void MP4Atom::SetVersion(uint8_t version)
{
    // The name is checked because an atom may start with another field, and then the call changes
    // nothing. An atom without properties fails with the array's index error.
    MP4Property* p = m_pProperties[0];
    if (p->GetName() && strcmp(p->GetName(), "version") == 0)
        static_cast<MP4IntegerProperty*>(p)->SetValue(version);
}

uint8_t MP4Atom::GetVersion()
{
    MP4Property* p = m_pProperties[0];
    if (p->GetName() && strcmp(p->GetName(), "version") == 0)
        return uint8_t(static_cast<MP4IntegerProperty*>(p)->GetValue());
    // An atom without a version counts as version 0.
    return 0;
}

void MP4Atom::SetFlags(uint32_t flags)
{
    // Flags are looked for at index 1, right after the version, so the atom needs at least two
    // properties.
    MP4Property* p = m_pProperties[1];
    if (p->GetName() && strcmp(p->GetName(), "flags") == 0)
        static_cast<MP4IntegerProperty*>(p)->SetValue(flags);
}

uint32_t MP4Atom::GetFlags()
{
    MP4Property* p = m_pProperties[1];
    if (p->GetName() && strcmp(p->GetName(), "flags") == 0)
        return uint32_t(static_cast<MP4IntegerProperty*>(p)->GetValue());
    return 0;
}

// ---------------------------------------------------------------------------------------------

MP4FullAtom::MP4FullAtom(MP4File& file, const char* type) : MP4Atom(file, type)
{
    AddVersionAndFlags();
}

// ---------------------------------------------------------------------------------------------
// Track types

const char* MP4NormalizeTrackType(const char* type)
{
    // Aliases and sample entry types lead to the handler type in the last column. The unused
    // places of a row are null, which is why the loop tests the name before it compares.
    static const struct {
        const char* names[14];
        const char* result;
    } kTypes[] = {
        {{"vide", "video", "mp4v", "avc1", "s263", "encv"}, "vide"},
        {{"soun", "sound", "audio", "mp4a", "ipcm", "lpcm", "alaw", "ulaw", "samr", "sawb", "ac-3", "alac", "enca"},
         "soun"},
        {{"sdsm", "scene", "bifs"}, "sdsm"},
        {{"odsm", "od"}, "odsm"},
        {{"hint", "rtp "}, "hint"},
        {{"cntl"}, "cntl"},
        {{"sbtl", "tx3g"}, "sbtl"},
    };
    if (!type)
        return type;
    for (const auto& entry : kTypes) {
        for (const char* name : entry.names) {
            if (name && strcasecmp(type, name) == 0)
                return entry.result;
        }
    }
    log.verbose1f("Attempt to normalize %s did not match", type);
    // An unknown type comes back as the caller's own pointer, a known one as a constant string.
    // The result may therefore live only as long as the argument.
    return type;
}

} // namespace mp4kit::impl

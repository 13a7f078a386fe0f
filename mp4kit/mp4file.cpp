/*
 * Implements the building, lookup and finishing side of the MP4 file object: it resolves dotted
 * property paths, grows the atom tree, adds tracks, passes samples to them and completes the file
 * on closing. Track operations start from a track id, which is turned either into a position in
 * m_pTracks, for the track object, or into a position in m_trakIds, for a "moov.trak[i]" path.
 * Those paths are built in buffers shared by the whole object, so each result lasts until the next
 * one is made. Changes collect in the atoms and their properties, and Close then finishes the
 * tracks, the root and the layout in a fixed order. Errors are thrown as pointers to heap objects,
 * so code that swallows one must delete it.
 */
#include "mp4kit/mp4file.h"

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4log.h"
#include "mp4kit/mp4property.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_string.h"
#include "mp4kit/mp4track.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace mp4kit::impl {

uint64_t MP4GetAbsTimestamp()
{
    using namespace std::chrono;
    uint64_t ms = uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    // The offset is 66 years with 17 leap days: (66 * 365 + 17) * 86400 = 2082844800. The division
    // drops the milliseconds.
    return ms / 1000 + 2082844800u; // seconds from 1904-01-01 to 1970-01-01
}

// Frees the tree, the tracks and the stream, but does none of the finishing work. A written file
// has to go through Close first; Close leaves m_file null, which makes the last delete harmless.
MP4File::~MP4File()
{
    delete m_pRootAtom;
    for (uint32_t i = 0; i < m_pTracks.Size(); i++)
        delete m_pTracks[i];
    MP4Free(m_memoryBuffer);
    delete m_file;
}

// Also false when there is no stream, so after Close ProtectWriteOperation refuses changes just as
// it does in read mode.
bool MP4File::IsWriteMode()
{
    return m_file && m_file->mode() != platform::io::FileProvider::MODE_READ;
}

void MP4File::ProtectWriteOperation()
{
    if (!IsWriteMode())
        throw new Exception("operation not permitted in read mode");
}

MP4RootAtom* MP4File::CreateRootAtom()
{
    MP4KIT_ASSERT(m_pRootAtom == 0);
    // Asking for an atom with neither parent nor type yields the root, which is what the unchecked
    // cast relies on.
    m_pRootAtom = static_cast<MP4RootAtom*>(MP4Atom::CreateAtom(*this, nullptr, nullptr));
    m_pRootAtom->Generate();
    return m_pRootAtom;
}

// --- properties by path --------------------------------------------------------------------------

MP4Property* MP4File::FindPropertyOrThrow(const char* name, uint32_t* pIndex, const char* notFound)
{
    MP4Property* pProperty = nullptr;
    // Gives the caller a defined row even where the search leaves the index untouched.
    if (pIndex)
        *pIndex = 0;
    // A name too long for its buffer arrives as null; it matches nothing.
    if (!name || !m_pRootAtom || !m_pRootAtom->FindProperty(name, &pProperty, pIndex) || !pProperty)
        throw new Exception(std::string(notFound) + (name ? name : ""));
    return pProperty;
}

MP4IntegerProperty* MP4File::FindIntegerProperty(const char* name, uint32_t* pIndex)
{
    MP4Property* p = FindPropertyOrThrow(name, pIndex, "no such property - ");
    // This compares positions in the property type enumeration: the integer kinds must stay at its
    // start, with Integer6432Property as the last of them. The name cannot be null here, because
    // the lookup above has already thrown for that.
    if (p->GetType() > Integer6432Property)
        throw new Exception(std::string("type mismatch - property ") + name + " type " +
                            std::to_string(int(p->GetType())));
    return static_cast<MP4IntegerProperty*>(p);
}

MP4BytesProperty* MP4File::FindBytesProperty(const char* name, uint32_t* pIndex)
{
    MP4Property* p = FindPropertyOrThrow(name, pIndex, "no such property ");
    // The type must match exactly, since the cast below is unchecked.
    if (p->GetType() != BytesProperty)
        throw new Exception(std::string("type mismatch - property ") + name + " - type " +
                            std::to_string(int(p->GetType())));
    return static_cast<MP4BytesProperty*>(p);
}

MP4StringProperty* MP4File::FindStringProperty(const char* name, uint32_t* pIndex)
{
    MP4Property* p = FindPropertyOrThrow(name, pIndex, "no such property - ");
    if (p->GetType() != StringProperty)
        throw new Exception(std::string("type mismatch - property ") + name + " type " +
                            std::to_string(int(p->GetType())));
    return static_cast<MP4StringProperty*>(p);
}

void MP4File::SetIntegerProperty(const char* name, uint64_t value)
{
    ProtectWriteOperation();
    uint32_t index = 0;
    MP4IntegerProperty* p = FindIntegerProperty(name, &index);
    // The index is the table row the path named, so "entries[2].x" changes that row and not the
    // first.
    p->SetValue(value, index);
}

void MP4File::SetFloatProperty(const char* name, float value)
{
    ProtectWriteOperation();
    uint32_t index = 0;
    MP4Property* p = FindPropertyOrThrow(name, &index, "no such property - ");
    if (p->GetType() != Float32Property)
        throw new Exception(std::string("type mismatch - property ") + name + " type " +
                            std::to_string(int(p->GetType())));
    static_cast<MP4Float32Property*>(p)->SetValue(value, index);
}

// Turns a track id into a path. With trak ids 1 and 3, id 3 and "tkhd.flags" give
// "moov.trak[1].tkhd.flags"; an empty or null name gives the path of the trak itself. An unknown
// id throws, while a path that is too long returns null. The text sits in m_trakName and is
// overwritten by the next call.
const char* MP4File::MakeTrackName(uint32_t trackId, const char* name)
{
    uint16_t trakIndex = FindTrakAtomIndex(trackId);
    int n = (!name || !name[0]) ? snprintf(m_trakName, sizeof(m_trakName), "moov.trak[%u]", unsigned(trakIndex))
                                : snprintf(m_trakName, sizeof(m_trakName), "moov.trak[%u].%s", unsigned(trakIndex), name);
    // snprintf returns the length the full text needs, so a value equal to the buffer size already
    // means that the last character was cut.
    if (n < 0 || size_t(n) >= sizeof(m_trakName))
        return nullptr;
    return m_trakName;
}

const char* MP4File::MakeTrackEditName(uint32_t trackId, uint32_t editId, const char* name)
{
    const char* trakName = MakeTrackName(trackId, nullptr);
    if (!trakName)
        return nullptr;
    // Edit ids start at 1 and rows at 0: edit 2 of the first trak becomes
    // "moov.trak[0].edts.elst.entries[1]." plus the name. An id of 0 would wrap to a huge row
    // number. The separate buffer is needed because trakName points into m_trakName.
    int n = snprintf(m_editName, sizeof(m_editName), "%s.edts.elst.entries[%u].%s", trakName, editId - 1,
                     name ? name : "");
    if (n < 0 || size_t(n) >= sizeof(m_editName))
        return nullptr;
    return m_editName;
}

uint64_t MP4File::GetTrackIntegerProperty(uint32_t trackId, const char* name)
{
    uint32_t index = 0;
    // A null from MakeTrackName may be passed straight on: the lookup treats it as not found and
    // throws.
    MP4IntegerProperty* p = FindIntegerProperty(MakeTrackName(trackId, name), &index);
    return p->GetValue(index);
}

void MP4File::GetTrackBytesProperty(uint32_t trackId, const char* name, uint8_t** ppValue, uint32_t* pValueSize)
{
    uint32_t index = 0;
    MP4BytesProperty* p = FindBytesProperty(MakeTrackName(trackId, name), &index);
    p->GetValue(ppValue, pValueSize, index);
}

// --- atoms ---------------------------------------------------------------------------------------

MP4Atom* MP4File::InsertChildAtom(MP4Atom* pParentAtom, const char* childName, uint32_t index)
{
    MP4KIT_ASSERT(pParentAtom);
    MP4Atom* pChildAtom = MP4Atom::CreateAtom(*this, pParentAtom, childName);
    // The parent is set before the insertion, and Generate runs after it, when the atom is already
    // part of the tree.
    pChildAtom->SetParentAtom(pParentAtom);
    try {
        pParentAtom->InsertChildAtom(pChildAtom, index);
    } catch (...) {
        // The parent has not taken the atom, so it is still ours to delete. Generate stays outside
        // the try block because by then the tree owns the atom, and deleting it would leave the
        // parent with a dangling pointer.
        delete pChildAtom;
        throw;
    }
    pChildAtom->Generate();
    return pChildAtom;
}

MP4Atom* MP4File::AddChildAtom(MP4Atom* pParentAtom, const char* childName)
{
    MP4KIT_ASSERT(pParentAtom);
    return InsertChildAtom(pParentAtom, childName, pParentAtom->GetNumberOfChildAtoms());
}

// Returns the atom for the last name in the path, whether found or created. For "udta.meta" under
// an atom that has udta but no meta, only meta is created. A null or empty path creates nothing
// and returns null.
MP4Atom* MP4File::AddDescendantAtoms(MP4Atom* pAncestorAtom, const char* descendantNames)
{
    MP4KIT_ASSERT(pAncestorAtom);
    MP4Atom* pAtom = nullptr;
    MP4Atom* pCurrent = pAncestorAtom;
    std::string path = descendantNames ? descendantNames : "";
    size_t start = 0;
    while (start < path.size()) {
        size_t dot = path.find('.', start);
        if (dot == std::string::npos)
            dot = path.size();
        std::string component = path.substr(start, dot - start);
        // After the last name dot equals the path length, so start moves past the end and the loop
        // stops.
        start = dot + 1;
        MP4Atom* pChild = pCurrent->FindChildAtom(component.c_str());
        if (!pChild) {
            // The new atom keeps a pointer to its type only while it copies it.
            pChild = AddChildAtom(pCurrent, component.c_str());
        }
        pCurrent = pChild;
        pAtom = pChild;
    }
    return pAtom;
}

void MP4File::WriteAtomToMemory(MP4Atom* pAtom, uint8_t** ppBuffer, uint64_t* pSize)
{
    MP4KIT_ASSERT(pAtom);
    // There is one capture buffer per file object, so captures cannot be nested.
    MP4KIT_ASSERT(!m_memoryBuffer);
    EnableMemoryBuffer();
    try {
        pAtom->Write();
    } catch (...) {
        // Ends the capture on failure; otherwise later writes would keep going to memory and the
        // next call would fail its assertion.
        if (m_memoryBuffer)
            DisableMemoryBuffer(nullptr, nullptr);
        throw;
    }
    MP4KIT_ASSERT(m_memoryBuffer != 0);
    uint8_t* pBytes = nullptr;
    uint64_t numBytes = 0;
    DisableMemoryBuffer(&pBytes, &numBytes);
    // Hand out a buffer the caller releases with free().
    uint8_t* pOut = static_cast<uint8_t*>(malloc(numBytes ? size_t(numBytes) : 1));
    if (!pOut) {
        // errno is saved first because freeing the captured bytes may change it.
        int err = errno;
        MP4Free(pBytes);
        throw new PlatformException("malloc failed", err);
    }
    if (numBytes)
        memcpy(pOut, pBytes, size_t(numBytes));
    MP4Free(pBytes);
    *ppBuffer = pOut;
    *pSize = numBytes;
}

// --- tracks --------------------------------------------------------------------------------------

uint16_t MP4File::FindTrackIndex(uint32_t trackId)
{
    // The result is 16 bits wide, so the search stops after position 0xFFFF rather than return a
    // truncated index.
    for (uint32_t i = 0; i < m_pTracks.Size() && i <= 0xFFFF; i++) {
        if (m_pTracks[i]->GetId() == trackId)
            return uint16_t(i);
    }
    throw new Exception("Track id " + std::to_string(trackId) + " doesn't exist");
}

// Gives the position among the trak atoms, which can differ from FindTrackIndex because a trak may
// have no track object. With trak ids 1, 2 and 3 and no object for 2, id 3 is at position 2 here
// but at 1 in m_pTracks. Id 0 is refused even if the list contains it.
uint16_t MP4File::FindTrakAtomIndex(uint32_t trackId)
{
    if (trackId) {
        for (uint32_t i = 0; i < m_trakIds.Size() && i <= 0xFFFF; i++) {
            if (m_trakIds[i] == trackId)
                return uint16_t(i);
        }
    }
    throw new Exception("Track id " + std::to_string(trackId) + " doesn't exist");
}

MP4Track* MP4File::GetTrack(uint32_t trackId)
{
    return m_pTracks[FindTrackIndex(trackId)];
}

// Counts only tracks of the wanted type: with sound, video and sound tracks, index 1 of the sound
// type returns the id of the third track. Without a type, each track counts.
uint32_t MP4File::FindTrackId(uint16_t trackIndex, const char* type)
{
    const char* normalized = type ? MP4NormalizeTrackType(type) : nullptr;
    uint32_t typeSeen = 0;
    for (uint32_t i = 0; i < m_pTracks.Size(); i++) {
        const char* trackType = m_pTracks[i]->GetType();
        // A track that has no type matches no requested type, but it still counts when no type is
        // given.
        if (normalized && (!trackType || strcmp(normalized, trackType) != 0))
            continue;
        if (trackIndex == typeSeen)
            return m_pTracks[i]->GetId();
        typeSeen++;
    }
    throw new Exception("Track index doesn't exist - track " + std::to_string(trackIndex) + " type " +
                        (type ? type : ""));
}

void MP4File::SetTimeScale(uint32_t value)
{
    // The value is the number of time units per second, so zero could not express any time.
    if (value == 0)
        throw new Exception("invalid value");
    MP4KIT_ASSERT(m_pTimeScaleProperty);
    m_pTimeScaleProperty->SetValue(value);
}

uint32_t MP4File::GetTimeScale()
{
    MP4KIT_ASSERT(m_pTimeScaleProperty);
    return uint32_t(m_pTimeScaleProperty->GetValue());
}

// Fills in the id, handler type and time scale of the new trak before the track object is built on
// it. The file must already have a root and a moov with its movie header.
uint32_t MP4File::AddTrack(const char* type, uint32_t timeScale)
{
    ProtectWriteOperation();
    MP4KIT_ASSERT(m_pRootAtom);
    MP4Atom* pMoov = m_pRootAtom->FindAtom("moov");
    MP4KIT_ASSERT(pMoov);
    MP4Atom* pTrakAtom = AddChildAtom(pMoov, "trak");

    // The next id the movie header offers when it is free, else the lowest free one.
    uint32_t trackId = 0;
    uint32_t index = 0;
    MP4IntegerProperty* pNextId = FindIntegerProperty("moov.mvhd.nextTrackId", &index);
    uint64_t next = pNextId->GetValue(index);
    // FindTrackIndex reports an unknown id by throwing, which here simply means that the id is
    // free; the exception is a heap object, so it is deleted.
    auto taken = [this](uint64_t id) {
        try {
            FindTrackIndex(uint32_t(id));
        } catch (Exception* e) {
            delete e;
            return false;
        }
        return true;
    };
    // If the header offers 5 and it is free, the track gets 5 and the header moves to 6. If it
    // offers 4 while 1, 2 and 4 are in use, the scan below picks 3 and the header keeps its value.
    if (next <= 0xFFFF && next != 0 && !taken(next)) {
        trackId = uint32_t(next);
        pNextId->SetValue(next + 1, index);
    } else {
        for (uint32_t id = 1; id <= 0xFFFF && !trackId; id++) {
            if (!taken(id))
                trackId = id;
        }
        if (!trackId)
            throw new Exception("too many existing tracks");
    }

    // Must happen before MakeTrackName is called for this id. The trak was appended as the last
    // child of moov, so adding the id at the end keeps list positions in line with "trak[i]".
    m_trakIds.Add(trackId);
    MP4Property* p = nullptr;
    MP4IntegerProperty* pInteger32Property = nullptr;
    // The search starts at the trak atom, so these paths begin with "trak" and need no index.
    if (pTrakAtom->FindProperty("trak.tkhd.trackId", &p) && p->GetType() <= Integer6432Property)
        pInteger32Property = static_cast<MP4IntegerProperty*>(p);
    MP4KIT_ASSERT(pInteger32Property);
    pInteger32Property->SetValue(trackId);

    const char* normType = MP4NormalizeTrackType(type ? type : "");
    if (strlen(normType) > 4)
        log.warningf("%s: \"%s\": type truncated to four characters", "AddTrack", GetFilename());
    MP4StringProperty* pStringProperty = nullptr;
    if (pTrakAtom->FindProperty("trak.mdia.hdlr.handlerType", &p) && p->GetType() == StringProperty)
        pStringProperty = static_cast<MP4StringProperty*>(p);
    MP4KIT_ASSERT(pStringProperty);
    // Five zeroed bytes with at most four copied keep the text terminated: a normalized type
    // "abcdef" is stored as "abcd".
    char handlerType[5] = {};
    strncpy(handlerType, normType, 4);
    pStringProperty->SetValue(handlerType);

    pInteger32Property = nullptr;
    if (pTrakAtom->FindProperty("trak.mdia.mdhd.timeScale", &p) && p->GetType() <= Integer6432Property)
        pInteger32Property = static_cast<MP4IntegerProperty*>(p);
    MP4KIT_ASSERT(pInteger32Property);
    // An explicit 0 is treated like the default argument and becomes 1000 units per second.
    pInteger32Property->SetValue(timeScale ? timeScale : 1000);

    bool hint = strcmp(handlerType, "hint") == 0;
    MP4Track* pTrack = hint ? new MP4RtpHintTrack(*this, *pTrakAtom) : new MP4Track(*this, *pTrakAtom);
    m_pTracks.Add(pTrack);

    // Flag 1 in the track header marks the track as enabled; hint tracks are left without it.
    if (!hint)
        SetIntegerProperty(MakeTrackName(trackId, "tkhd.flags"), 1);

    MP4Atom* pDrefAtom = pTrakAtom->FindAtom("trak.mdia.minf.dinf.dref");
    MP4KIT_ASSERT(pDrefAtom);
    MP4IntegerProperty* pCountProperty = nullptr;
    if (pDrefAtom->FindProperty("dref.entryCount", &p) && p->GetType() <= Integer6432Property)
        pCountProperty = static_cast<MP4IntegerProperty*>(p);
    MP4KIT_ASSERT(pCountProperty);
    bool readOnly = pCountProperty->IsReadOnly();
    // The count is raised by hand to match the url atom added below, so its read-only state is
    // lifted for this one change and then put back.
    pCountProperty->SetReadOnly(false);
    pCountProperty->SetValue(pCountProperty->GetValue() + 1);
    pCountProperty->SetReadOnly(readOnly);

    MP4Atom* pUrlAtom = AddChildAtom(pDrefAtom, "url ");
    // Flag 1 on a url entry means that the media data is in this same file, so no location is
    // needed. The OR keeps other flags that are already set.
    pUrlAtom->SetFlags(pUrlAtom->GetFlags() | 1);

    return trackId;
}

// Appends a track id to a reference atom that already exists; trefName is its full path from the
// root. If the path is too long or does not lead to the expected integer properties, the call
// returns without an error.
void MP4File::AddTrackReference(const char* trefName, uint32_t refTrackId)
{
    if (!trefName)
        return;
    char countName[1024];
    char idName[1024];
    int a = snprintf(countName, sizeof(countName), "%s.%s", trefName, "entryCount");
    int b = snprintf(idName, sizeof(idName), "%s.%s", trefName, "entries.trackId");
    if (a < 0 || size_t(a) >= sizeof(countName) || b < 0 || size_t(b) >= sizeof(idName) || !m_pRootAtom)
        return;
    MP4Property* pCount = nullptr;
    MP4Property* pIds = nullptr;
    uint32_t index = 0;
    // Both properties are found and checked before either is changed, so a failed lookup cannot
    // leave the count and the list out of step.
    if (!m_pRootAtom->FindProperty(countName, &pCount, &index) || !m_pRootAtom->FindProperty(idName, &pIds, &index))
        return;
    if (pCount->GetType() > Integer6432Property || pIds->GetType() > Integer6432Property)
        return;
    auto* pCountInt = static_cast<MP4IntegerProperty*>(pCount);
    auto* pIdsInt = static_cast<MP4IntegerProperty*>(pIds);
    // Inserting at the current count appends the id; the entry count is then raised to match.
    pIdsInt->InsertValue(refTrackId, pIdsInt->GetCount());
    bool readOnly = pCountInt->IsReadOnly();
    pCountInt->SetReadOnly(false);
    pCountInt->SetValue(pCountInt->GetValue() + 1);
    pCountInt->SetReadOnly(readOnly);
}

uint32_t MP4File::GetSampleSize(uint32_t trackId, uint32_t sampleId)
{
    return m_pTracks[FindTrackIndex(trackId)]->GetSampleSize(sampleId);
}

void MP4File::WriteSample(uint32_t trackId, const uint8_t* pBytes, uint32_t numBytes, uint64_t duration)
{
    ProtectWriteOperation();
    m_pTracks[FindTrackIndex(trackId)]->WriteSample(pBytes, numBytes, duration);
    // Reached only if the track accepted the sample, so a failed write leaves the modification
    // time alone. The property may be null, in which case Close still sets the time.
    if (m_pModificationProperty)
        m_pModificationProperty->SetValue(MP4GetAbsTimestamp());
}

// --- closing -------------------------------------------------------------------------------------

void MP4File::RemoveEmptyMetadata()
{
    // DeleteChildAtom only unlinks the atom from its parent, so the memory is released separately.
    auto remove = [](MP4Atom* pAtom) {
        pAtom->GetParentAtom()->DeleteChildAtom(pAtom);
        delete pAtom;
    };

    // The order runs from the inside out: removing an empty ilst can leave meta empty, and
    // removing meta or name can in turn leave udta empty.
    MP4Atom* pIlst = m_pRootAtom->FindAtom("moov.udta.meta.ilst");
    if (pIlst && pIlst->GetNumberOfChildAtoms() == 0)
        remove(pIlst);

    MP4Atom* pMeta = m_pRootAtom->FindAtom("moov.udta.meta");
    if (pMeta) {
        uint32_t n = pMeta->GetNumberOfChildAtoms();
        // A meta whose one child is the handler atom describes no content, so it counts as empty.
        if (n == 0 || (n == 1 && ATOMID(pMeta->GetChildAtom(0)->GetType()) == ATOMID("hdlr")))
            remove(pMeta);
    }

    MP4Atom* pName = m_pRootAtom->FindAtom("moov.udta.name");
    if (pName) {
        MP4Property* pValue = nullptr;
        if (m_pRootAtom->FindProperty("moov.udta.name.value", &pValue) && pValue->GetType() == BytesProperty &&
            static_cast<MP4BytesProperty*>(pValue)->GetValueSize() == 0)
            remove(pName);
    }

    MP4Atom* pUdta = m_pRootAtom->FindAtom("moov.udta");
    if (pUdta && pUdta->GetNumberOfChildAtoms() == 0)
        remove(pUdta);
}

void MP4File::MoveMovieIntoFreeSpace()
{
    MP4Atom* pMoov = m_pRootAtom->FindChildAtom("moov");
    if (!pMoov || !m_pRootAtom->FindChildAtom("mdat"))
        return;

    // Only free atoms ahead of the first moov or mdat are candidates. If the movie already comes
    // before the media data, the loop ends without a change. The media data itself stays in place,
    // so the chunk offsets remain valid.
    for (uint32_t i = 0; i < m_pRootAtom->GetNumberOfChildAtoms(); i++) {
        MP4Atom* pChild = m_pRootAtom->GetChildAtom(i);
        uint32_t type = ATOMID(pChild->GetType());
        if (type == ATOMID("moov") || type == ATOMID("mdat"))
            break;
        // Sizes here leave out the 8-byte header: 0xFFFFFFF7 + 8 is 0xFFFFFFFF, the largest total
        // a 32-bit size field can hold.
        if (type != ATOMID("free") || pChild->GetSize() > 0xFFFFFFF7u)
            continue;

        uint64_t freeSize = pChild->GetSize();
        uint64_t freeStart = pChild->GetStart();
        uint64_t moovSize = pMoov->GetSize();
        // With an exact fit the movie takes the place of the free atom, which is then no longer
        // needed.
        if (freeSize == moovSize) {
            m_pRootAtom->DeleteChildAtom(pChild);
            m_pRootAtom->DeleteChildAtom(pMoov);
            m_pRootAtom->InsertChildAtom(pMoov, i);
            delete pChild;
            SetPosition(freeStart);
            pMoov->Write();
        } else if (moovSize + 8 <= freeSize) {
            m_pRootAtom->DeleteChildAtom(pMoov);
            m_pRootAtom->InsertChildAtom(pMoov, i);
            // What remains must hold the header of the shrunken free atom. With 1000 free and a
            // movie of 600, 392 are left, and 8 + 600 + 8 + 392 equals the old 8 + 1000. A movie
            // of 995 fits neither case, and the search goes on.
            pChild->SetSize(freeSize - moovSize - 8);
            SetPosition(freeStart);
            pMoov->Write();
            pChild->Write();
        } else {
            continue;
        }

        // The movie left the tail: end the file where the last media data ends.
        for (uint32_t j = m_pRootAtom->GetNumberOfChildAtoms(); j > 0; j--) {
            MP4Atom* pMdat = m_pRootAtom->GetChildAtom(j - 1);
            if (ATOMID(pMdat->GetType()) == ATOMID("mdat")) {
                // CoverStaleTail later treats what lies beyond the current position as left over,
                // so the position must be past the media data before the root is finished again
                // with its new child order.
                SetPosition(pMdat->GetEnd());
                break;
            }
        }
        m_pRootAtom->FinishWrite();
        return;
    }
}

void MP4File::CoverStaleTail()
{
    // Taken before the free atom is written, so the truncation below cuts that atom off together
    // with the stale bytes.
    uint64_t pos = GetPosition();
    uint64_t size = GetSize();
    if (pos >= size)
        return;
    MP4Atom* root = m_pRootAtom;
    MP4KIT_ASSERT(root);
    MP4Atom* pFree = MP4Atom::CreateAtom(*this, nullptr, "free");
    // The size excludes the header: with 100 stale bytes the free atom gets 92. Below 8 bytes the
    // subtraction would wrap, so 0 is used. Writing the atom before truncating keeps the tail
    // readable as free space on a stream that cannot be shortened.
    pFree->SetSize(size - pos >= 8 ? size - pos - 8 : 0);
    pFree->SetParentAtom(root);
    root->AddChildAtom(pFree);
    pFree->Write();
    m_file->truncate(int64_t(pos));
}

// Finishes the file and releases the stream; a second call finds no stream and returns. If a step
// throws, the stream stays with the object and the destructor deletes it.
void MP4File::Close(uint32_t options)
{
    if (!m_file)
        return;
    if (!IsWriteMode() || !m_pRootAtom) {
        delete m_file;
        m_file = nullptr;
        return;
    }

    // The time and the metadata clean-up come first because they change what the movie atom will
    // contain and how large it is.
    SetIntegerProperty("moov.mvhd.modificationTime", MP4GetAbsTimestamp());
    RemoveEmptyMetadata();
    for (uint32_t i = 0; i < m_pTracks.Size(); i++) {
        MP4KIT_ASSERT(m_pTracks[i]);
        m_pTracks[i]->FinishWrite(options);
    }
    // The root follows the tracks, so that what they complete is in place. Moving the movie needs
    // its final size, and the tail can be judged only once the end position is settled.
    m_pRootAtom->FinishWrite();
    MoveMovieIntoFreeSpace();
    CoverStaleTail();

    delete m_file;
    m_file = nullptr;
}

} // namespace mp4kit::impl

// The read path: a whole file into its atom tree, its tracks and its movie-header properties,
// and the lookups that the MP4 input makes on the result.

#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"
#include "mp4kit/mp4property.h"
#include "mp4kit/mp4property_string.h"
#include "mp4kit/mp4track.h"

#include <cstdio>
#include <cstring>

namespace mp4kit::impl {

namespace {

// The path component "trak" matches exactly the atoms of that type.
bool isTrak(const char* type)
{
    return ATOMID(type) == ATOMID("trak");
}

} // namespace

void MP4File::ReadWithCallbacks(const MP4IOCallbacks* callbacks, void* handle)
{
    Open(nullptr, platform::io::FileProvider::MODE_READ, callbacks, handle);
    ReadFromFile();
    GenerateTracks();
    CacheProperties();
}

void MP4File::ReadFromFile()
{
    SetPosition(0);
    MP4KIT_ASSERT(m_pRootAtom == 0);
    MP4RootAtom* pRoot = static_cast<MP4RootAtom*>(MP4Atom::CreateAtom(*this, nullptr, nullptr));
    // The root is kept even when reading fails, so that the tree read so far is released with
    // the file object.
    m_pRootAtom = pRoot;
    uint64_t size = GetSize();
    pRoot->SetStart(0);
    pRoot->SetEnd(size);
    pRoot->SetSize(size);
    pRoot->Read();
}

void MP4File::GenerateTracks()
{
    MP4KIT_ASSERT(m_pRootAtom);
    // The 'trak' children of the first 'moov', in order: the atoms "moov.trak[i]" names, walked
    // once rather than looked up by index, which would cost the square of their number.
    MP4Atom* pMoov = m_pRootAtom->FindChildAtom("moov");
    uint32_t numChildren = pMoov ? pMoov->GetNumberOfChildAtoms() : 0;
    for (uint32_t c = 0; c < numChildren; c++) {
        MP4Atom* pTrakAtom = pMoov->GetChildAtom(c);
        if (!isTrak(pTrakAtom->GetType()))
            continue;

        MP4Property* pTrackIdProperty = nullptr;
        MP4Property* pTypeProperty = nullptr;
        bool haveId = pTrakAtom->FindProperty("trak.tkhd.trackId", &pTrackIdProperty) &&
                      pTrackIdProperty->GetType() <= Integer6432Property;
        bool haveType = pTrakAtom->FindProperty("trak.mdia.hdlr.handlerType", &pTypeProperty) &&
                        pTypeProperty->GetType() == StringProperty;
        if (!haveId || !haveType) {
            m_trakIds.Add(0);
            continue;
        }

        uint32_t trackId = uint32_t(static_cast<MP4IntegerProperty*>(pTrackIdProperty)->GetValue());
        m_trakIds.Add(trackId);
        const char* type = static_cast<MP4StringProperty*>(pTypeProperty)->GetValue();

        // A track whose tables are broken loses its track object, not the whole file: its id
        // stays in the trak list so that the other tracks keep their trak indexes.
        MP4Track* pTrack = nullptr;
        try {
            if (type && strcmp(type, "hint") == 0)
                pTrack = new MP4RtpHintTrack(*this, *pTrakAtom);
            else
                pTrack = new MP4Track(*this, *pTrakAtom);
            m_pTracks.Add(pTrack);
        } catch (Exception* e) {
            delete pTrack;
            log.errorf("%s", e->msg().c_str());
            delete e;
            continue;
        }

        if (type && strcmp(type, "odsm") == 0) {
            if (m_odTrackId == 0)
                m_odTrackId = trackId;
            else
                log.warningf("%s: \"%s\": multiple OD tracks present", "GenerateTracks", GetFilename());
        }
    }
}

void MP4File::CacheProperties()
{
    uint32_t index = 0;
    m_pModificationProperty = FindIntegerProperty("moov.mvhd.modificationTime", &index);
    m_pTimeScaleProperty = FindIntegerProperty("moov.mvhd.timeScale", &index);
    m_pDurationProperty = FindIntegerProperty("moov.mvhd.duration", &index);
}

const char* MP4File::GetTrackMediaDataName(uint32_t trackId)
{
    uint16_t trakIndex = FindTrakAtomIndex(trackId);
    int n = snprintf(m_trakName, sizeof(m_trakName), "moov.trak[%u].%s", unsigned(trakIndex), "mdia.minf.stbl.stsd");
    MP4Atom* pAtom = (n <= 0 || size_t(n) >= sizeof(m_trakName)) ? m_pRootAtom : m_pRootAtom->FindAtom(m_trakName);
    if (!pAtom)
        return nullptr;
    if (pAtom->GetNumberOfChildAtoms() != 1) {
        log.errorf("%s: \"%s\": track %d has more than 1 child atoms in stsd", "GetTrackMediaDataName",
                   GetFilename(), int(trackId));
        return nullptr;
    }
    return pAtom->GetChildAtom(0)->GetType();
}

uint64_t MP4File::GetTrackObjectTypeId(uint32_t trackId)
{
    try {
        return GetTrackIntegerProperty(trackId, "mdia.minf.stbl.stsd.*.esds.decConfigDescr.objectTypeId");
    } catch (Exception* e) {
        delete e;
    }
    // QuickTime files keep the descriptor one level deeper, inside 'wave'.
    return GetTrackIntegerProperty(trackId, "mdia.minf.stbl.stsd.*.*.esds.decConfigDescr.objectTypeId");
}

} // namespace mp4kit::impl

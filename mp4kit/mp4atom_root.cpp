/*
 * Drives the top level of an MP4 file: which atoms are expected there, how an existing file is
 * parsed into them, and how a new one is completed. Writing takes two steps on the same object.
 * BeginWrite puts down 'ftyp' and a spare 'free' atom, keeps both positions and opens the last
 * 'mdat'. FinishWrite uses those positions to rewrite the pair, then closes that 'mdat' and writes
 * the children behind it.
 */
#include "mp4kit/mp4atom.h"

#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"

#include <cstring>

namespace mp4kit::impl {

MP4RootAtom::MP4RootAtom(MP4File& file) : MP4Atom(file, nullptr)
{
    ExpectChildAtom("moov", true, true);
    ExpectChildAtom("ftyp", false, true);
    ExpectChildAtom("mdat", false, false);
    ExpectChildAtom("free", false, false);
    ExpectChildAtom("skip", false, false);
    ExpectChildAtom("udta", false, false);
    ExpectChildAtom("moof", false, false);
}

// Counts i one above the index, so the unsigned loop can stop at 0. Without an 'mdat' the
// assertion fails, so both write steps need one.
uint32_t MP4RootAtom::GetLastMdatIndex()
{
    for (uint32_t i = m_pChildren.Size(); i > 0; i--) {
        if (strcmp(m_pChildren[i - 1]->GetType(), "mdat") == 0)
            return i - 1;
    }
    MP4KIT_ASSERT(false);
    return 0;
}

void MP4RootAtom::BeginWrite()
{
    m_ftypAtom = FindChildAtom("ftyp");
    if (m_ftypAtom) {
        m_freeAtom = CreateAtom(m_mp4File, nullptr, "free");
        // These 128 bytes are the most by which 'ftyp' may grow before FinishWrite's assertion
        // fails.
        m_freeAtom->SetSize(128);
        m_freeAtom->SetParentAtom(this);
        AddChildAtom(m_freeAtom);

        m_ftypPosition = m_mp4File.GetPosition();
        m_ftypAtom->Write();
        m_freePosition = m_mp4File.GetPosition();
        m_freeAtom->Write();
    }
    m_pChildren[GetLastMdatIndex()]->BeginWrite();
}

uint64_t MP4RootAtom::MeasureWrittenSize(MP4Atom& atom)
{
    m_mp4File.EnableMemoryBuffer();
    try {
        atom.Write();
    } catch (...) {
        // The buffer must be switched off on failure too, or later writes would still go to
        // memory.
        m_mp4File.DisableMemoryBuffer(nullptr, nullptr);
        throw;
    }
    uint64_t size = 0;
    m_mp4File.DisableMemoryBuffer(nullptr, &size);
    return size;
}

void MP4RootAtom::FinishWrite()
{
    if (m_ftypAtom) {
        // Rewrite 'ftyp' in place and let the free atom behind it absorb any change of its
        // length, so that everything after the pair keeps its offset.
        // A grown 'ftyp' can only take what the free atom's payload holds: measure it before
        // anything is overwritten.
        uint64_t newSize = MeasureWrittenSize(*m_ftypAtom);
        uint64_t freeSize = m_freeAtom->GetSize();
        MP4KIT_ASSERT(m_ftypPosition + newSize <= m_freePosition + freeSize);

        uint64_t savedPos = m_mp4File.GetPosition();
        m_mp4File.SetPosition(m_ftypPosition);
        m_ftypAtom->Write();
        uint64_t newPos = m_mp4File.GetPosition();
        if (newPos > m_freePosition) {
            // With 'ftyp' at 0 and 'free' at 24, an 'ftyp' grown to 32 bytes cuts the free size
            // from 128 to 120.
            m_freeAtom->SetSize(freeSize - (newPos - m_freePosition));
        } else {
            m_freeAtom->SetSize(freeSize + (m_freePosition - newPos));
        }
        m_freeAtom->Write();
        m_mp4File.SetPosition(savedPos);
    }

    uint32_t i = GetLastMdatIndex();
    MP4Atom* pMdat = m_pChildren[i];
    pMdat->FinishWrite();

    uint32_t next = i + 1;
    if (pMdat->GetSize() == 0) {
        // An empty 'mdat' is dropped; what follows overwrites its header.
        m_mp4File.SetPosition(pMdat->GetStart());
        m_pChildren.Delete(i);
        delete pMdat;
        // Deletion moves the following atom down into slot i.
        next = i;
    }

    for (uint32_t j = next; j < m_pChildren.Size(); j++)
        m_pChildren[j]->Write();
}

MP4RootAtom* MP4ReadRootAtom(MP4File& file)
{
    uint64_t size = file.GetSize();
    MP4RootAtom* pRoot = static_cast<MP4RootAtom*>(MP4Atom::CreateAtom(file, nullptr, nullptr));
    pRoot->SetStart(0);
    pRoot->SetSize(size);
    pRoot->SetEnd(size);
    try {
        file.SetPosition(0);
        pRoot->Read();
    } catch (...) {
        delete pRoot;
        throw;
    }
    return pRoot;
}

} // namespace mp4kit::impl

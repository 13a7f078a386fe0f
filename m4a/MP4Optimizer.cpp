/*
 * Completes the output after the chunk copy and gives up the streams. finish() closes the mdat,
 * writes moov over its first copy and covers what is left of the reserve, then flushes and checks
 * the output. Cleanup can run repeatedly, because released members are empty afterwards, so the
 * destructor may follow finish().
 */
#include "m4a/MP4Optimizer.h"

#include "core/Win32.h"
#include "mp4io/MP4Guard.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"

#include <cerrno>

using namespace mp4kit::impl;

MP4Optimizer::~MP4Optimizer()
{
    deleteFiles();
    release();
}

void MP4Optimizer::deleteFiles() noexcept
{
    if (!m_new_file && !m_old_file)
        return;
    // The file object must not keep a pointer to a stream object that goes now.
    if (m_file && (m_file->GetRealFile() == m_new_file.get() || m_file->GetRealFile() == m_old_file.get()))
        m_file->SetRealFile(nullptr);
    m_old_file.reset();
    m_new_file.reset();
}

void MP4Optimizer::release() noexcept
{
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_output.reset();
}

void MP4Optimizer::finish()
{
    if (m_new_file) {
        util::guardMP4([&] {
            MP4RootAtom* root = m_file->GetRootAtom();
            MP4KIT_ASSERT(root);
            MP4Atom* mdat = root->GetChildAtom(root->GetLastMdatIndex());
            mdat->FinishWrite();

            MP4Atom* moov = root->FindChildAtom("moov");
            MP4KIT_ASSERT(moov);
            m_file->SetPosition(moov->GetStart());
            uint64_t oldSize = moov->GetSize();
            moov->Write();
            // A root-level udta sits behind moov, so a moov of another size shifts or overwrites
            // it and it has to be written again.
            if (moov->GetSize() != oldSize) {
                for (uint32_t i = 0; i < root->GetNumberOfChildAtoms(); ++i) {
                    MP4Atom* child = root->GetChildAtom(i);
                    if (ATOMID(child->GetType()) == ATOMID("udta"))
                        child->Write();
                }
            }

            uint64_t pos = m_file->GetPosition();
            uint64_t mdat_start = mdat->GetStart();
            if (pos != mdat_start) {
                // A gap needs room for a free header of 8 bytes. With the position at 1900 and the
                // mdat at 2000, the header declares 100 bytes.
                if (!(mdat_start > pos && mdat_start - pos >= 8))
                    throw new Exception("assert failure: (pos == mdat_start || (mdat_start > pos && mdat_start - pos >= 8))");
                uint64_t gap = mdat_start - pos;
                const uint8_t header[8] = {uint8_t(gap >> 24), uint8_t(gap >> 16), uint8_t(gap >> 8), uint8_t(gap),
                                           'f', 'r', 'e', 'e'};
                m_file->WriteBytes(header, sizeof header);
            }
        }, [&] {
            deleteFiles();
            release();
        });
        deleteFiles();
    }
    // Buffered bytes reach the output here: a full disk fails the encode.
    FILE* out = m_output.get();
    // ferror also catches a write that failed earlier, even if this flush succeeds.
    bool failed = out && (std::fflush(out) != 0 || std::ferror(out));
    // Saved before release(), since closing the stream can change errno.
    int err = errno;
    release();
    if (failed) {
        errno = err ? err : EIO;
        util::throwCrtError("output");
    }
}

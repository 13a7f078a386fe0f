// State of the moov-first optimise pass, and its finishing step. The pass (run by the encode
// driver) re-opens the sink's file object onto the output, writes ftyp, moov and any root-level
// udta, begins one mdat and copies the chunks from the temporary file into it in time order;
// finish() then completes the mdat, writes moov again in place with the final chunk offsets,
// covers the gap in front of the media data with a free atom header and releases the files.
//
// finish() is an explicit step so that its errors reach the caller as ordinary exceptions
// ("libmp4kit: ..."); the destructor only releases what is left and never throws.
//
// The pass, in outline:
//   MP4Optimizer opt(&sink.m_mp4file, destination);
//   finish every track with option 1; opt.adoptTemporaryFile(file.GetRealFile()); file.SetRealFile(nullptr);
//   file.Open(nullptr, 3, mp4io::fileCallbacks(), destination.get()); opt.adoptOutputFile(file.GetRealFile());
//   write ftyp, moov, root udta; a free reserve; BeginWrite the last mdat; copy the chunks
//   (read with the old file, write with the new one, update the chunk offsets);
//   opt.finish(); sink.close();
#pragma once

#include "mp4kit/mp4file.h"
#include "mp4kit/mp4io.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

// Where the pass stands in one track: its next chunk, its chunk count, and the movie time of
// the next chunk (all ones while not yet computed).
struct MP4ChunkCursor {
    uint32_t nextChunk = 1;
    uint32_t chunkCount = 0;
    uint64_t nextTime = ~uint64_t(0);
};

class MP4Optimizer {
public:
    MP4Optimizer(mp4kit::impl::MP4File* file, std::shared_ptr<FILE> output)
        : m_file(file), m_output(std::move(output))
    {
    }
    ~MP4Optimizer();
    MP4Optimizer(const MP4Optimizer&) = delete;
    MP4Optimizer& operator=(const MP4Optimizer&) = delete;

    // Requires, when m_new_file is set: the file object's current stream object is m_new_file;
    // the output holds ftyp, moov, any root-level udta and the media data of the root's last
    // mdat, which has been begun at the start of the media data; the chunk offsets in moov are
    // final. Throws std::runtime_error "libmp4kit: ..." on failure, and a write error of the
    // output stream with the C runtime's text. Files are released exactly once either way.
    void finish();

    // The stream objects of the temporary file and of the output, taken over from the MP4 file
    // object; the optimizer deletes them.
    void adoptTemporaryFile(mp4kit::platform::io::File* file) { m_old_file.reset(file); }
    void adoptOutputFile(mp4kit::platform::io::File* file) { m_new_file.reset(file); }
    mp4kit::platform::io::File* temporaryFile() const { return m_old_file.get(); }

    // The pass's working state.
    mp4kit::impl::MP4File* m_file;          // the sink's file object, not owned
    std::shared_ptr<FILE> m_output;         // the destination stream
    int64_t m_offset = 0;                   // the pass's running output position
    std::vector<MP4ChunkCursor> m_chunks;   // one per track

private:
    std::unique_ptr<mp4kit::platform::io::File> m_old_file; // the temporary file
    std::unique_ptr<mp4kit::platform::io::File> m_new_file; // the output

    void deleteFiles() noexcept;
    void release() noexcept;
};

/*
 * Rewrites a finished temporary movie so that its index precedes the media data. optimizeMP4File()
 * moves the temporary stream object to the optimizer, re-opens the same file object onto the
 * output, writes the leading atoms and a free reserve, and begins the mdat. copyChunks() then
 * merges the tracks by chunk start time, and each copied chunk's new offset is set in the property
 * tree in memory. The moov already in the output still has the old offsets, so
 * MP4Optimizer::finish() has to run last and write it again.
 */
#include "m4a/MP4OptimizePass.h"

#include "core/Progress.h"
#include "core/Win32.h"
#include "m4a/MP4Helpers.h"
#include "m4a/MP4Optimizer.h"
#include "mp4io/MP4Guard.h"
#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4log.h"
#include "mp4kit/mp4property.h"
#include "mp4kit/mp4track.h"
#include "platform/Files.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace mp4kit::impl;
using mp4kit::platform::io::File;

namespace {

// Equals the initial nextTime of MP4ChunkCursor. It also starts the search for the minimum in
// copyChunks(), where a computed time lies below it.
constexpr uint64_t kNotComputed = ~uint64_t(0);

// The smallest n with v <= 2^n.
unsigned bitLength(uint64_t v)
{
    // 8 gives 3, 9 gives 4, and both 0 and 1 give 0. The bound on n keeps the shift below 64,
    // beyond which it is undefined.
    unsigned n = 0;
    while (n < 64 && (uint64_t(1) << n) < v)
        ++n;
    return n;
}

MP4IntegerProperty* trackInteger(MP4Track& track, const char* path)
{
    return mp4help::integer(&track.GetTrakAtom(), path);
}

// The track's view needed for copying its chunks: the chunk offsets and the sample-to-chunk
// table. The offsets are found before moov is first written, while the table is still named
// "stco" (writing may rename it "co64").
struct TrackChunks {
    // The pointers refer into the track's own property tree and are not owned; a value set through
    // offsets is what moov writes later.
    MP4Track* track = nullptr;
    MP4IntegerProperty* offsets = nullptr;
    MP4IntegerProperty* firstChunk = nullptr;
    MP4IntegerProperty* samplesPerChunk = nullptr;
    MP4IntegerProperty* firstSample = nullptr;
    // Lets a hint track win a tie in start time in copyChunks().
    bool hint = false;

    explicit TrackChunks(MP4Track* t) : track(t)
    {
        MP4Property* p = nullptr;
        const char* path = "trak.mdia.minf.stbl.stco.entries.chunkOffset";
        // A track without a 32-bit offset table is expected to have the 64-bit one; if that is
        // absent too, the lookup throws.
        if (!t->GetTrakAtom().FindProperty(path, &p))
            path = "trak.mdia.minf.stbl.co64.entries.chunkOffset";
        offsets = trackInteger(*t, path);
        firstChunk = trackInteger(*t, "trak.mdia.minf.stbl.stsc.entries.firstChunk");
        samplesPerChunk = trackInteger(*t, "trak.mdia.minf.stbl.stsc.entries.samplesPerChunk");
        firstSample = trackInteger(*t, "trak.mdia.minf.stbl.stsc.entries.firstSample");
        const char* type = t->GetType();
        hint = type && std::strcmp(type, "hint") == 0;
    }

    // First sample and sample count of a chunk.
    void chunkSamples(uint32_t chunkId, uint32_t* first, uint32_t* count)
    {
        // One table entry covers a run of chunks with equal sample counts. With firstChunk 5,
        // firstSample 41 and 10 samples per chunk, chunk 7 starts at sample 41 + 2 * 10 = 61.
        uint32_t entry = track->GetChunkStscIndex(chunkId);
        uint64_t perChunk = samplesPerChunk->GetValue(entry);
        *first = uint32_t(firstSample->GetValue(entry) + (chunkId - firstChunk->GetValue(entry)) * perChunk);
        *count = uint32_t(perChunk);
    }
};

// The buffer comes from MP4Malloc, so it has to go back through MP4Free and not through delete.
struct MallocDeleter {
    void operator()(uint8_t* p) const { MP4Free(p); }
};
using ChunkBuffer = std::unique_ptr<uint8_t, MallocDeleter>;

// Reads a chunk from the source file, leaving that file's position where it was.
ChunkBuffer readChunk(MP4File& file, File* source, TrackChunks& t, uint32_t chunkId, uint32_t* size)
{
    // Chunk ids count from 1 while the offset table is indexed from 0; an id of 0 would wrap the
    // index below.
    MP4KIT_ASSERT(chunkId);
    uint64_t offset = t.offsets->GetValue(chunkId - 1);
    uint32_t first = 0, count = 0;
    t.chunkSamples(chunkId, &first, &count);
    uint32_t bytes = 0;
    // The file stores no chunk size, so it is the sum of the sizes of the chunk's samples.
    for (uint32_t s = first; s < first + count; ++s)
        bytes += t.track->GetSampleSize(s);
    ChunkBuffer buffer(static_cast<uint8_t*>(MP4Malloc(bytes)));
    mp4kit::impl::log.verbose3f("\"%s\": ReadChunk: track %u id %u offset 0x%" PRIx64 " size %u (0x%x)", source->name().c_str(),
                  t.track->GetId(), chunkId, offset, bytes, bytes);
    uint64_t here = file.GetPosition(source);
    // A stream opened just for reading is left where the read ended, which is harmless here
    // because each call seeks to its own offset first.
    auto restore = [&] {
        if (source->mode() != File::MODE_READ)
            file.SetPosition(here, source);
    };
    try {
        file.SetPosition(offset, source);
        file.ReadBytes(buffer.get(), bytes, source);
    } catch (...) {
        // The position is put back before the error travels on, as it is on success.
        restore();
        throw;
    }
    restore();
    *size = bytes;
    return buffer;
}

// Writes a chunk at the destination's position and points the chunk's offset there.
void rewriteChunk(MP4File& file, TrackChunks& t, uint32_t chunkId, const uint8_t* data, uint32_t size)
{
    // Taken before the write, which moves the position past the chunk.
    uint64_t offset = file.GetPosition();
    file.WriteBytes(data, size);
    t.offsets->SetValue(offset, chunkId - 1);
    mp4kit::impl::log.verbose3f("\"%s\": RewriteChunk: track %u id %u offset 0x%" PRIx64 " size %u (0x%x)", file.GetFilename(),
                  t.track->GetId(), chunkId, offset, size, size);
}

std::shared_ptr<FILE> openDestination(const std::wstring& outputName)
{
    // Standard output belongs to the process, so its deleter does nothing; a named file is opened
    // with "wb", which empties an existing one.
    if (outputName == L"-")
        return std::shared_ptr<FILE>(stdout, [](FILE*) {});
    return platform::shareBulkStream(win32::wfsopen(outputName.c_str(), L"wb"));
}

// Writes just the eight header bytes. The size counts them as well, and the caller skips the
// payload: 1044 is written as 00 00 04 14.
void writeFreeHeader(MP4File& file, uint32_t size)
{
    const uint8_t header[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                               'f', 'r', 'e', 'e'};
    file.WriteBytes(header, sizeof header);
}

// Merges the tracks: each round takes the chunk that starts earliest among the tracks' next
// chunks, copies it and advances that track. Chunks of one track keep their order.
void copyChunks(MP4File& file, MP4Optimizer& optimizer, std::vector<TrackChunks>& tracks, uint64_t totalChunks,
                bool verbose)
{
    Progress status(verbose, Progress::kUnknownTotal, 0);
    const uint32_t movieScale = file.GetTimeScale();
    const double reciprocal = totalChunks ? 1.0 / double(totalChunks) : 0.0;
    uint64_t copied = 0;
    for (;;) {
        int chosen = -1;
        uint64_t best = kNotComputed;
        for (size_t i = 0; i < tracks.size(); ++i) {
            MP4ChunkCursor& cursor = optimizer.m_chunks[i];
            if (cursor.nextChunk > cursor.chunkCount)
                continue;
            // The start time is computed once per chunk and kept while other tracks are served. It
            // is converted to the movie's time scale, since the tracks' own scales may differ and
            // their raw times would not compare.
            if (cursor.nextTime == kNotComputed) {
                uint32_t first = 0, count = 0;
                tracks[i].chunkSamples(cursor.nextChunk, &first, &count);
                uint64_t start = 0;
                tracks[i].track->GetSampleTimes(first, &start, nullptr);
                cursor.nextTime = convertTimeScale(start, tracks[i].track->GetTimeScale(), movieScale);
            }
            // Among equal times the first track wins, unless a later one is a hint track.
            if (cursor.nextTime < best || (cursor.nextTime == best && tracks[i].hint)) {
                best = cursor.nextTime;
                chosen = int(i);
            }
        }
        // Nothing chosen means that every track has run out of chunks.
        if (chosen < 0)
            break;
        MP4ChunkCursor& cursor = optimizer.m_chunks[size_t(chosen)];
        uint32_t size = 0;
        ChunkBuffer data = readChunk(file, optimizer.temporaryFile(), tracks[size_t(chosen)], cursor.nextChunk, &size);
        rewriteChunk(file, tracks[size_t(chosen)], cursor.nextChunk, data.get(), size);
        ++cursor.nextChunk;
        // Makes the next round compute the time of this track's following chunk; the old value
        // would belong to the chunk just copied.
        cursor.nextTime = kNotComputed;

        ++copied;
        // Adding 0.5 before truncation rounds to the nearest percent: 2 of 3 chunks give 67.
        int percent = int(std::fma(double(copied * 100), reciprocal, 0.5));
        status.m_line = L"\rOptimizing..." + std::to_wstring(percent) + L"%";
        uint64_t now = status.now();
        // Limits console output to one update per interval, however small the chunks are.
        if (now - status.m_last_flush_time > status.m_interval) {
            status.m_last_flush_time = now;
            status.flush();
        }
    }
    // The closing line is written once, whatever the last percentage showed.
    status.m_line = L"\rOptimizing...done\n";
    status.m_last_flush_time = status.now();
    status.flush();
}

} // namespace

uint64_t convertTimeScale(uint64_t t, uint32_t from, uint32_t to)
{
    // Tested before the equality shortcut, so that 0 to 0 throws too.
    if (from == 0)
        throw new Exception("division by zero");
    if (from == to)
        return t;
    // Lengths that add up to 64 still allow a product of exactly 2^64, such as 2^33 * 2^31, hence
    // the 128-bit multiplication. This branch truncates: 1024 from 44100 to 1000 is 23.2 and gives
    // 23.
    if (bitLength(t) + bitLength(to) <= 64)
        return uint64_t((unsigned __int128)t * to / from);
    return uint64_t(double(to) * double(t) / double(from) + 0.5);
}

void optimizeMP4File(MP4SinkBase& sink, const std::wstring& outputName, bool verbose)
{
    MP4File& file = sink.m_mp4file;
    // Declared outside the guarded block, so that its destructor deletes the adopted stream
    // objects when a step below throws.
    MP4Optimizer optimizer(&file, nullptr);
    util::guardMP4([&] {
        std::vector<TrackChunks> tracks;
        uint64_t totalChunks = 0;
        for (uint32_t i = 0; i < file.GetNumberOfTracks(); ++i) {
            MP4Track* track = file.GetTrackByIndex(i);
            track->FinishWrite(1); // keeps the bit rates the driver set
            tracks.emplace_back(track);
            MP4ChunkCursor cursor;
            cursor.chunkCount = track->GetNumberOfChunks();
            optimizer.m_chunks.push_back(cursor);
            totalChunks += cursor.chunkCount;
        }
        optimizer.adoptTemporaryFile(file.GetRealFile());
        // The optimizer owns the temporary stream now, so the file object has to let go of it
        // before Open() gives it the output.
        file.SetRealFile(nullptr);

        optimizer.m_output = openDestination(outputName);
        try {
            file.Open(nullptr, File::MODE_CREATE, mp4io::fileCallbacks(), optimizer.m_output.get());
        } catch (...) {
            // A half-opened stream object is the optimizer's to delete.
            optimizer.adoptOutputFile(file.GetRealFile());
            throw;
        }
        optimizer.adoptOutputFile(file.GetRealFile());

        file.SetIntegerProperty("moov.mvhd.modificationTime", MP4GetAbsTimestamp());

        MP4RootAtom* root = file.GetRootAtom();
        MP4KIT_ASSERT(root);
        MP4Atom* ftyp = root->FindChildAtom("ftyp");
        MP4Atom* moov = root->FindChildAtom("moov");
        MP4KIT_ASSERT(ftyp && moov);
        // This moov fixes the place and first size of the index; its chunk offsets are still those
        // of the temporary file.
        ftyp->Write();
        moov->Write();
        for (uint32_t i = 0; i < root->GetNumberOfChildAtoms(); ++i) {
            MP4Atom* child = root->GetChildAtom(i);
            if (std::strcmp(child->GetType(), "udta") == 0)
                child->Write();
        }

        // Room for moov to grow when it is written again with the final chunk offsets: 32-bit
        // offsets may become 64-bit ones.
        uint64_t reserve = 1024;
        // Each offset can grow from 4 to 8 bytes. Two tracks with 100 and 50 chunks reserve 1024 +
        // 600 = 1624 bytes, and the free atom's size is 1632.
        for (const MP4ChunkCursor& cursor : optimizer.m_chunks)
            reserve += 4 * uint64_t(cursor.chunkCount);
        writeFreeHeader(file, uint32_t(8 + reserve));
        file.SetPosition(file.GetPosition() + reserve);
        // The mdat begins right behind the reserve, so the chunks land after the room kept for
        // moov.
        root->GetChildAtom(root->GetLastMdatIndex())->BeginWrite();

        copyChunks(file, optimizer, tracks, totalChunks, verbose);
    });
    // Reached only when the copy succeeded; finish() guards its own library calls.
    optimizer.finish();
}

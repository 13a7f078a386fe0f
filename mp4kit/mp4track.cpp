/*
 * Reads and writes the samples of one track through the sample tables of its trak atom. The
 * constructor looks up the table columns as property pointers, which the other methods then use
 * directly. WriteSample gathers samples in a chunk buffer and adds their table rows, WriteChunk
 * puts the buffer in the file and records its place, and FinishWrite must come last to flush the
 * rest and settle the header values. Reading goes the other way, from sample id to table entry,
 * chunk, file offset and bytes, with small caches that make reading in order cheap. Ids above the
 * table's sample count go to the movie fragments.
 */
#include "mp4kit/mp4track.h"

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4fragments.h"
#include "mp4kit/mp4log.h"
#include "mp4kit/mp4property.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_string.h"

#include <algorithm>
#include <cinttypes>
#include <deque>
#include <cstring>
#include <sys/stat.h>

namespace mp4kit::impl {

using platform::io::File;

namespace {

// Table row counts are read-only to the outside; the track keeps them in step with the rows it
// appends, so it lifts the mark for the change.
void setForced(MP4IntegerProperty* p, uint64_t value, uint32_t index = 0)
{
    // The mark is put back to what it was, not simply set, so a property that was writable stays
    // writable. It is restored on the exception path too, or a failed change would leave the count
    // open to outside writes.
    bool readOnly = p->IsReadOnly();
    p->SetReadOnly(false);
    try {
        p->SetValue(value, index);
    } catch (...) {
        p->SetReadOnly(readOnly);
        throw;
    }
    p->SetReadOnly(readOnly);
}

// Adds one to an existing row or count. Going through setForced lets it work on read-only counts
// as well as on ordinary columns.
void increment(MP4IntegerProperty* p, uint32_t index = 0)
{
    setForced(p, p->GetValue(index) + 1, index);
}

// Adds a row at the end of one column. The table's entry count is a separate property that this
// leaves alone, so a caller must append to each column of the table and then raise the count, or
// the columns and the count drift apart.
void append(MP4IntegerProperty* p, uint64_t value)
{
    p->InsertValue(value, p->GetCount());
}

} // namespace

// Caches the properties and refuses a track that lacks a required one. After a successful
// construction the other methods can use the required pointers without a null check; just the
// optional tables (ctts, stss, the edit list and the fixed sample size) may be null.
MP4Track::MP4Track(MP4File& file, MP4Atom& trakAtom) : m_mp4File(file), m_trakAtom(trakAtom)
{
    MP4IntegerProperty* pTrackId = FindInteger("trak.tkhd.trackId");
    if (pTrackId)
        m_trackId = uint32_t(pTrackId->GetValue());

    MP4Property* pType = nullptr;
    if (m_trakAtom.FindProperty("trak.mdia.hdlr.handlerType", &pType) && pType->GetType() == StringProperty)
        m_pTypeProperty = static_cast<MP4StringProperty*>(pType);

    m_pMediaTimeScaleProperty = FindInteger("trak.mdia.mdhd.timeScale");
    // The media time scale is the number of ticks in a second, so a chunk is closed once it holds
    // about one second of media.
    if (pTrackId && m_pMediaTimeScaleProperty)
        m_durationPerChunk = m_pMediaTimeScaleProperty->GetValue();

    m_pTrackDurationProperty = FindInteger("trak.tkhd.duration");
    m_pMediaDurationProperty = FindInteger("trak.mdia.mdhd.duration");
    m_pTrackModificationProperty = FindInteger("trak.tkhd.modificationTime");
    m_pMediaModificationProperty = FindInteger("trak.mdia.mdhd.modificationTime");

    m_pStszFixedSampleSizeProperty = FindInteger("trak.mdia.minf.stbl.stsz.sampleSize");
    // Sizes come from stsz, or from the compact stz2 when there is no stsz. With stz2 the
    // fixed-size pointer stays null, and that null later tells the size methods that no common
    // size exists. The entry width is 32 bits for stsz and the stored field size for stz2.
    if (m_pStszFixedSampleSizeProperty) {
        m_pStszSampleCountProperty = FindInteger("trak.mdia.minf.stbl.stsz.sampleCount");
        m_pStszSampleSizeProperty = FindInteger("trak.mdia.minf.stbl.stsz.entries.entrySize");
        m_stszSampleBits = 32;
    } else {
        m_pStszSampleCountProperty = FindInteger("trak.mdia.minf.stbl.stz2.sampleCount");
        m_pStszSampleSizeProperty = FindInteger("trak.mdia.minf.stbl.stz2.entries.entrySize");
        MP4IntegerProperty* pFieldSize = FindInteger("trak.mdia.minf.stbl.stz2.fieldSize");
        m_stszSampleBits = pFieldSize ? uint8_t(pFieldSize->GetValue()) : 0;
        // Without a field width the stz2 entries cannot be interpreted, so the column is dropped
        // and the validity check below rejects the track.
        if (!pFieldSize)
            m_pStszSampleSizeProperty = nullptr;
    }

    m_pStscCountProperty = FindInteger("trak.mdia.minf.stbl.stsc.entryCount");
    m_pStscFirstChunkProperty = FindInteger("trak.mdia.minf.stbl.stsc.entries.firstChunk");
    m_pStscSamplesPerChunkProperty = FindInteger("trak.mdia.minf.stbl.stsc.entries.samplesPerChunk");
    m_pStscSampleDescrIndexProperty = FindInteger("trak.mdia.minf.stbl.stsc.entries.sampleDescriptionIndex");
    m_pStscFirstSampleProperty = FindInteger("trak.mdia.minf.stbl.stsc.entries.firstSample");

    // Chunk offsets are in stco (32 bits) or co64 (64 bits). From here on the same two pointers
    // serve both.
    m_pChunkCountProperty = FindInteger("trak.mdia.minf.stbl.stco.entryCount");
    if (m_pChunkCountProperty) {
        m_pChunkOffsetProperty = FindInteger("trak.mdia.minf.stbl.stco.entries.chunkOffset");
    } else {
        m_pChunkCountProperty = FindInteger("trak.mdia.minf.stbl.co64.entryCount");
        m_pChunkOffsetProperty = FindInteger("trak.mdia.minf.stbl.co64.entries.chunkOffset");
    }

    m_pSttsCountProperty = FindInteger("trak.mdia.minf.stbl.stts.entryCount");
    m_pSttsSampleCountProperty = FindInteger("trak.mdia.minf.stbl.stts.entries.sampleCount");
    m_pSttsSampleDeltaProperty = FindInteger("trak.mdia.minf.stbl.stts.entries.sampleDelta");

    // A missing ctts or stss table is legal, and the flag then stays true. A table that is present
    // but lacks a column makes the track invalid, since the update methods test just the count
    // pointer before they use the columns.
    bool haveCtts = true;
    m_pCttsCountProperty = FindInteger("trak.mdia.minf.stbl.ctts.entryCount");
    if (m_pCttsCountProperty) {
        m_pCttsSampleCountProperty = FindInteger("trak.mdia.minf.stbl.ctts.entries.sampleCount");
        m_pCttsSampleOffsetProperty = FindInteger("trak.mdia.minf.stbl.ctts.entries.sampleOffset");
        haveCtts = m_pCttsSampleCountProperty && m_pCttsSampleOffsetProperty;
    }

    bool haveStss = true;
    m_pStssCountProperty = FindInteger("trak.mdia.minf.stbl.stss.entryCount");
    if (m_pStssCountProperty) {
        m_pStssSampleProperty = FindInteger("trak.mdia.minf.stbl.stss.entries.sampleNumber");
        haveStss = m_pStssSampleProperty != nullptr;
    }

    // The result is ignored on purpose: a track with no edit list, or with an incomplete one, is
    // still valid and counts as having no edits.
    InitEditListProperties();

    bool valid = pTrackId && m_pMediaTimeScaleProperty && m_pTrackDurationProperty &&
                 m_pMediaDurationProperty && m_pTrackModificationProperty &&
                 m_pMediaModificationProperty && m_pTypeProperty && m_pStszSampleCountProperty &&
                 m_pStszSampleSizeProperty && (m_pStszFixedSampleSizeProperty || m_stszSampleBits) &&
                 m_pStscCountProperty && m_pStscFirstChunkProperty &&
                 m_pStscSamplesPerChunkProperty && m_pStscSampleDescrIndexProperty &&
                 m_pStscFirstSampleProperty && m_pChunkCountProperty && m_pChunkOffsetProperty &&
                 m_pSttsCountProperty && m_pSttsSampleCountProperty && m_pSttsSampleDeltaProperty &&
                 haveCtts && haveStss;
    if (!valid)
        throw new Exception("invalid track");

    // Uncompressed big- and little-endian PCM counts its sizes in sample frames.
    MP4Atom* pStsd = m_trakAtom.FindAtom("trak.mdia.minf.stbl.stsd");
    // The unit is set for the whole track, so it is taken from the sample entry just when there is
    // exactly one; several entries could have different frame sizes.
    if (pStsd && pStsd->GetNumberOfChildAtoms() == 1) {
        MP4Atom* pEntry = pStsd->GetChildAtom(0);
        uint32_t id = ATOMID(pEntry->GetType());
        if ((id == ATOMID("twos") || id == ATOMID("sowt")) && pEntry->GetNumberOfProperties() > 5) {
            MP4Property* pChannels = pEntry->GetProperty(4);
            MP4Property* pSampleSize = pEntry->GetProperty(5);
            // Only the version 0 and 1 layouts have these two there.
            bool named = pChannels->GetName() && strcmp(pChannels->GetName(), "channels") == 0 &&
                         pSampleSize->GetName() && strcmp(pSampleSize->GetName(), "sampleSize") == 0;
            if (named && pChannels->GetType() <= Integer6432Property && pSampleSize->GetType() <= Integer6432Property) {
                // Bytes in one frame across the channels: 16-bit stereo gives 16 / 8 * 2 = 4. The
                // size table then counts frames, and the size methods multiply by this value to
                // get bytes.
                uint64_t bytes = static_cast<MP4IntegerProperty*>(pSampleSize)->GetValue() / 8 *
                                 static_cast<MP4IntegerProperty*>(pChannels)->GetValue();
                // A frame of no bytes would divide by zero; such an entry keeps byte units.
                if (bytes > 0 && bytes <= UINT32_MAX)
                    m_bytesPerSample = uint32_t(bytes);
            }
        }
    }

    // Takes over the sdtp bytes already in the track, because FinishWrite replaces the atom's
    // whole data with this log.
    MP4Property* pSdtp = nullptr;
    if (m_trakAtom.FindProperty("trak.mdia.minf.stbl.sdtp.data", &pSdtp) && pSdtp->GetType() == BytesProperty) {
        auto* pBytes = static_cast<MP4BytesProperty*>(pSdtp);
        const uint8_t* data = pBytes->PeekValue();
        if (data)
            m_sdtpLog.assign(reinterpret_cast<const char*>(data), pBytes->GetValueSize());
    }

    if (MP4TrackFragments::FileHasFragments(m_mp4File)) {
        // The fragments go on where the time-to-sample table ends.
        uint64_t tableEnd = 0;
        const uint32_t numStts = uint32_t(m_pSttsCountProperty->GetValue());
        for (uint32_t i = 0; i < numStts; i++) {
            const uint64_t span = m_pSttsSampleCountProperty->GetValue(i) * m_pSttsSampleDeltaProperty->GetValue(i);
            // The sum stops at the largest 64-bit value instead of wrapping, so damaged counts
            // cannot make the fragments start at a small, plausible time.
            tableEnd = tableEnd > UINT64_MAX - span ? UINT64_MAX : tableEnd + span;
        }
        const uint32_t tableSamples = TableSampleCount();
        // Broken fragments leave the track its tables; the reader decides what to make of it.
        try {
            // The first fragment sample gets the id after the last table sample. At the 32-bit
            // maximum that id would wrap to 0, which is not a valid sample id.
            if (tableSamples == UINT32_MAX)
                throw new Exception("too many samples in movie fragments");
            m_fragments = std::make_unique<MP4TrackFragments>(m_mp4File, m_trackId, tableSamples + 1, tableEnd);
        } catch (Exception* e) {
            // Exceptions are thrown as pointers here, so the handler owns the object and must
            // delete it once the message is copied.
            m_fragmentError = e->msg();
            delete e;
        }
    }
}

// Releases the two things the track owns: the chunk buffer and the last external media file.
// Samples still in the buffer are not written here, so FinishWrite has to run first. The property
// pointers belong to the atom tree and are left alone.
MP4Track::~MP4Track()
{
    MP4Free(m_pChunkBuffer);
    delete m_lastSampleFile;
}

// Returns null when the path does not exist or leads to a property of a non-integer type. Integer
// types are the ones numbered up to Integer6432Property, so the comparison is what makes the cast
// valid. The result is borrowed from the atom tree.
MP4IntegerProperty* MP4Track::FindInteger(const char* name)
{
    MP4Property* p = nullptr;
    if (!m_trakAtom.FindProperty(name, &p) || !p || p->GetType() > Integer6432Property)
        return nullptr;
    return static_cast<MP4IntegerProperty*>(p);
}

const char* MP4Track::GetType()
{
    return m_pTypeProperty->GetValue();
}

uint32_t MP4Track::GetTimeScale()
{
    return uint32_t(m_pMediaTimeScaleProperty->GetValue());
}

// Counts the samples described by the track's own tables. Ids from 1 up to this number are looked
// up there, and larger ids belong to the fragments when there are any.
uint32_t MP4Track::TableSampleCount()
{
    return uint32_t(m_pStszSampleCountProperty->GetValue());
}

uint32_t MP4Track::GetNumberOfSamples()
{
    return TableSampleCount() + (m_fragments ? m_fragments->GetNumberOfSamples() : 0);
}

uint64_t MP4Track::GetDuration()
{
    return m_pMediaDurationProperty->GetValue();
}

// The later of the two ends is used: the header may cover the tables alone or may already include
// the fragments, and adding the two would count the latter case twice.
uint64_t MP4Track::GetDurationWithFragments()
{
    const uint64_t header = GetDuration();
    if (!m_fragments || m_fragments->GetNumberOfSamples() == 0)
        return header;
    return std::max(header, m_fragments->GetEndTime());
}

uint32_t MP4Track::GetNumberOfChunks()
{
    return uint32_t(m_pChunkCountProperty->GetValue());
}

// Chunk ids count from 1 and table rows from 0, so the id must be at least 1.
uint64_t MP4Track::GetChunkOffset(uint32_t chunkId)
{
    return m_pChunkOffsetProperty->GetValue(chunkId - 1);
}

// Looks up the edit list columns on an all-or-nothing basis. The pointers are cleared first, so
// that a repeated call after the atom has gone leaves no stale ones. A null count pointer is how
// the other methods recognise a track without edits, which is why an incomplete set is cleared
// again.
bool MP4Track::InitEditListProperties()
{
    m_pElstCountProperty = nullptr;
    m_pElstMediaTimeProperty = nullptr;
    m_pElstDurationProperty = nullptr;
    m_pElstRateProperty = nullptr;
    m_pElstReservedProperty = nullptr;

    MP4Atom* pElst = m_trakAtom.FindAtom("trak.edts.elst");
    if (!pElst)
        return false;
    m_pElstCountProperty = FindInteger("trak.edts.elst.entryCount");
    m_pElstMediaTimeProperty = FindInteger("trak.edts.elst.entries.mediaTime");
    m_pElstDurationProperty = FindInteger("trak.edts.elst.entries.segmentDuration");
    m_trakAtom.FindProperty("trak.edts.elst.entries.mediaRate", &m_pElstRateProperty);
    m_trakAtom.FindProperty("trak.edts.elst.entries.reserved", &m_pElstReservedProperty);
    bool complete = m_pElstCountProperty && m_pElstMediaTimeProperty && m_pElstDurationProperty &&
                    m_pElstRateProperty && m_pElstReservedProperty;
    if (!complete) {
        m_pElstCountProperty = nullptr;
        m_pElstMediaTimeProperty = nullptr;
        m_pElstDurationProperty = nullptr;
        m_pElstRateProperty = nullptr;
        m_pElstReservedProperty = nullptr;
    }
    return complete;
}

uint32_t MP4Track::GetNumberOfEdits()
{
    return m_pElstCountProperty ? uint32_t(m_pElstCountProperty->GetValue()) : 0;
}

// --- sizes ---------------------------------------------------------------------------------------

uint32_t MP4Track::GetSampleSize(uint32_t sampleId)
{
    // Fragment samples have no rows in the size table, so the size comes from the fragment lookup;
    // its offset and description index are not needed here.
    if (m_fragments && sampleId > TableSampleCount()) {
        uint64_t offset = 0;
        uint32_t size = 0, stsdIndex = 0;
        m_fragments->LocateSample(sampleId, &offset, &size, &stsdIndex);
        return size;
    }
    if (m_pStszFixedSampleSizeProperty) {
        uint64_t fixed = m_pStszFixedSampleSizeProperty->GetValue();
        // A common size of 0 means that the sizes differ and stand in the entries.
        if (fixed != 0)
            return uint32_t(fixed * m_bytesPerSample);
    }
    // Four-bit sizes are packed two to a byte, the earlier sample in the high half. Sample 3 has
    // index 2 and is the high half of byte 1; sample 4 has index 3 and is the low half of the same
    // byte.
    if (m_stszSampleBits == 4) {
        uint32_t index = sampleId - 1;
        uint8_t pair = uint8_t(m_pStszSampleSizeProperty->GetValue(index / 2));
        uint32_t size = (index & 1) ? (pair & 0x0F) : (pair >> 4);
        return size * m_bytesPerSample;
    }
    return uint32_t(m_pStszSampleSizeProperty->GetValue(sampleId - 1) * m_bytesPerSample);
}

// With a common size this answers at once; otherwise it scans the size entries. An empty table
// gives 0. FinishWrite stores the result as the decoder buffer size.
uint32_t MP4Track::GetMaxSampleSize()
{
    if (m_pStszFixedSampleSizeProperty) {
        uint64_t fixed = m_pStszFixedSampleSizeProperty->GetValue();
        if (fixed != 0)
            return uint32_t(fixed * m_bytesPerSample);
    }
    uint64_t largest = 0;
    uint32_t count = m_pStszSampleSizeProperty->GetCount();
    for (uint32_t i = 0; i < count; i++) {
        uint64_t v = m_pStszSampleSizeProperty->GetValue(i);
        // One entry holds two samples here, so its larger half is compared rather than the byte as
        // a whole: 0x3A counts as 10, not 58.
        if (m_stszSampleBits == 4)
            v = std::max(v >> 4, v & 0x0F);
        largest = std::max(largest, v);
    }
    return uint32_t(largest * m_bytesPerSample);
}

// --- writing -------------------------------------------------------------------------------------

void MP4Track::SetFixedSampleDuration(uint64_t duration)
{
    // Takes effect just while the time-to-sample table is empty. Once a sample has been recorded
    // the call is silently ignored, so it must precede the first WriteSample.
    if (m_pSttsCountProperty->GetValue() == 0)
        m_fixedSampleDuration = duration;
}

bool MP4Track::IsAmr()
{
    // The answer is looked up once and kept: -1 stands for not yet looked up, 0 for AMR and 1 for
    // anything else. WriteSample tests for -1 before calling this, to recognise its first sample.
    if (m_amrState == -1) {
        bool amr = m_trakAtom.FindAtom("trak.mdia.minf.stbl.stsd.samr") ||
                   m_trakAtom.FindAtom("trak.mdia.minf.stbl.stsd.sawb");
        m_amrState = amr ? 0 : 1;
        return amr;
    }
    return m_amrState == 0;
}

// Adds one sample to the pending chunk and its rows to the size, time, offset and sync tables. The
// bytes are copied, so the caller keeps its buffer. They reach the file when the chunk is closed,
// which happens after about a second of media, when the AMR mode changes, when a pending sample is
// read back, or in FinishWrite. A null pointer is accepted for an empty sample.
void MP4Track::WriteSample(const uint8_t* pBytes, uint32_t numBytes, uint64_t duration)
{
    log.verbose3f("\"%s\": WriteSample: track %u id %u size %u (0x%x) ", m_mp4File.GetFilename(),
                  m_trackId, m_writeSampleId + 1, numBytes, numBytes);
    if (!pBytes && numBytes != 0)
        throw new Exception("no sample data");

    bool firstAmrCheck = m_amrState == -1;
    uint8_t mode = 0;
    bool amr = IsAmr();
    if (amr) {
        // An AMR frame starts with a header byte whose bits 3 to 6 hold the frame type: 0x3C gives
        // 7. An empty sample has no header byte to read and counts as mode 0.
        mode = numBytes > 0 ? uint8_t((pBytes[0] >> 3) & 0x0F) : 0;
        // The first sample sets the mode, so that it is not mistaken for a change of mode.
        if (firstAmrCheck)
            m_curMode = mode;
    }

    // A duration of all ones asks for the default: the one delta in use so far, or the fixed
    // duration while the table is empty.
    if (duration == ~uint64_t(0)) {
        uint64_t numStts = m_pSttsCountProperty->GetValue();
        if (numStts == 1)
            duration = m_pSttsSampleDeltaProperty->GetValue(0);
        else if (numStts == 0 || m_fixedSampleDuration != 0)
            duration = m_fixedSampleDuration;
        else
            // Once the deltas differ there is no single one to repeat; the latest stands in
            // rather than a delta of all ones that would wrap the media duration.
            duration = m_pSttsSampleDeltaProperty->GetValue(uint32_t(numStts - 1));
    }
    log.verbose3f("\"%s\": duration %" PRIu64, m_mp4File.GetFilename(), duration);

    // Keeps samples of different AMR modes out of one chunk. The flush comes before the new sample
    // is added to the buffer and counted, so the closed chunk ends with the last sample of the old
    // mode.
    if (amr && mode != m_curMode) {
        WriteChunk();
        m_curMode = mode;
    }

    // The sum is formed in 64 bits, since two 32-bit sizes could wrap and pass for a fit. The
    // buffer grows by the sample's size on top of its old capacity, which is sufficient because
    // the used part never exceeds that capacity: capacity 1000 with 900 used and a sample of 300
    // becomes 1300 for the 1200 needed. The capacity is kept for later chunks.
    if (uint64_t(m_sizeOfDataInChunkBuffer) + numBytes > m_chunkBufferSize) {
        uint64_t newSize = uint64_t(m_chunkBufferSize) + numBytes;
        if (newSize > UINT32_MAX)
            throw new PlatformException("requested array size exceeds 4GB", ERANGE);
        m_pChunkBuffer = static_cast<uint8_t*>(MP4Realloc(m_pChunkBuffer, size_t(newSize)));
        m_chunkBufferSize = uint32_t(newSize);
    }
    if (numBytes > 0)
        memcpy(m_pChunkBuffer + m_sizeOfDataInChunkBuffer, pBytes, numBytes);
    m_sizeOfDataInChunkBuffer += numBytes;
    m_chunkSamples++;
    m_chunkDuration += duration;
    // Sample ids count from 1, so the number is raised before the table updates use it. WriteChunk
    // also works out the first sample of the chunk from it and needs the new sample included.
    m_writeSampleId++;

    UpdateSampleSizes(m_writeSampleId, numBytes);
    UpdateSampleTimes(duration);
    UpdateRenderingOffsets();
    UpdateSyncSamples(m_writeSampleId);

    // Against a limit of zero the test below would hold for each sample and put every one in a
    // chunk of its own.
    MP4KIT_ASSERT(m_durationPerChunk);
    if (m_chunkDuration >= m_durationPerChunk) {
        WriteChunk();
        m_curMode = mode;
    }

    UpdateDurations(duration);
    UpdateModificationTimes();
}

// Keeps the size table as short as it can. While the samples agree, just the common size is
// stored; the first one that differs switches the table to single entries. Sizes of 100, 100, 120
// are held as a common 100 with no entries after two samples, then as a common 0 with the entries
// 100, 100, 120.
void MP4Track::UpdateSampleSizes(uint32_t sampleId, uint32_t numBytes)
{
    uint32_t size = numBytes;
    if (m_bytesPerSample > 1) {
        if (numBytes % m_bytesPerSample != 0)
            log.errorf("%s: \"%s\": numBytes %u not divisible by bytesPerSample %u sampleId %u",
                       "UpdateSampleSizes", m_mp4File.GetFilename(), numBytes, m_bytesPerSample, sampleId);
        // Stored in frames, the unit that GetSampleSize converts back: 4096 bytes at 4 bytes a
        // frame are stored as 1024.
        size = numBytes / m_bytesPerSample;
    }

    uint64_t count = m_pStszSampleCountProperty->GetValue();
    MP4IntegerProperty* pFixed = m_pStszFixedSampleSizeProperty;
    if (sampleId == 1 && count == 0) {
        // An empty first sample cannot set the common size, because 0 there means that the entries
        // are in use. It gets an entry of its own instead.
        if (pFixed && size > 0) {
            pFixed->SetValue(size);
        } else {
            if (pFixed)
                pFixed->SetValue(0);
            append(m_pStszSampleSizeProperty, size);
        }
    } else {
        uint64_t fixed = pFixed ? pFixed->GetValue() : 0;
        if (fixed != 0) {
            if (size != fixed) {
                // The first size that differs: from now on every sample has its own entry.
                pFixed->SetValue(0);
                // The earlier samples had no entries, so their common size is written out once for
                // each of them before the new size. Without this the new entry would be read as
                // the size of sample 1.
                for (uint64_t i = 0; i < count; i++)
                    append(m_pStszSampleSizeProperty, fixed);
                append(m_pStszSampleSizeProperty, size);
            }
        } else {
            append(m_pStszSampleSizeProperty, size);
        }
    }
    // The count covers samples, not entries, so it rises even when the common size made an entry
    // unnecessary.
    setForced(m_pStszSampleCountProperty, count + 1);
}

// The table is run-length coded: a sample that lasts as long as the one before just raises the
// count of the last row. Durations 1024, 1024, 512 become the rows (2, 1024) and (1, 512).
void MP4Track::UpdateSampleTimes(uint64_t duration)
{
    uint64_t numStts = m_pSttsCountProperty->GetValue();
    if (numStts > 0 && m_pSttsSampleDeltaProperty->GetValue(uint32_t(numStts - 1)) == duration) {
        increment(m_pSttsSampleCountProperty, uint32_t(numStts - 1));
        return;
    }
    append(m_pSttsSampleCountProperty, 1);
    append(m_pSttsSampleDeltaProperty, uint32_t(duration));
    setForced(m_pSttsCountProperty, numStts + 1);
}

// Records a composition offset of 0 for the new sample, in the same run-length form, if the track
// has a ctts table. The rows must add up to the number of samples, so an existing table has to
// grow with each sample written.
void MP4Track::UpdateRenderingOffsets()
{
    if (!m_pCttsCountProperty)
        return;
    uint64_t numCtts = m_pCttsCountProperty->GetValue();
    if (numCtts > 0 && m_pCttsSampleOffsetProperty->GetValue(uint32_t(numCtts - 1)) == 0) {
        increment(m_pCttsSampleCountProperty, uint32_t(numCtts - 1));
        return;
    }
    append(m_pCttsSampleCountProperty, 1);
    append(m_pCttsSampleOffsetProperty, 0);
    setForced(m_pCttsCountProperty, numCtts + 1);
}

// Marks the written sample as a sync sample. A track without an stss table needs nothing, since
// its absence already means that all samples are sync samples.
void MP4Track::UpdateSyncSamples(uint32_t sampleId)
{
    if (!m_pStssCountProperty)
        return;
    append(m_pStssSampleProperty, sampleId);
    increment(m_pStssCountProperty);
}

void MP4Track::UpdateDurations(uint64_t duration)
{
    m_pMediaDurationProperty->SetValue(m_pMediaDurationProperty->GetValue() + duration);
}

// One timestamp is used for both headers, so that they cannot differ by a tick of the clock.
void MP4Track::UpdateModificationTimes()
{
    uint64_t now = MP4GetAbsTimestamp();
    m_pTrackModificationProperty->SetValue(now);
    m_pMediaModificationProperty->SetValue(now);
}

// Writes the pending samples at the file's current position and adds the chunk to the tables.
// Calling it with nothing pending does nothing, so callers need not check first.
void MP4Track::WriteChunk()
{
    // A chunk of empty samples still needs its table entries, or those samples would belong
    // to no chunk at all.
    if (m_chunkSamples == 0)
        return;

    // The offset must be read before the write moves the position, as it becomes the chunk's entry
    // in the offset table.
    uint64_t offset = m_mp4File.GetPosition();
    m_mp4File.WriteBytes(m_pChunkBuffer, m_sizeOfDataInChunkBuffer);
    log.verbose3f("\"%s\": WriteChunk: track %u offset 0x%" PRIx64 " size %u (0x%x) numSamples %u",
                  m_mp4File.GetFilename(), m_trackId, offset, m_sizeOfDataInChunkBuffer,
                  m_sizeOfDataInChunkBuffer, m_chunkSamples);

    uint64_t numChunks = m_pChunkCountProperty->GetValue();
    uint32_t chunkId = uint32_t(numChunks + 1);
    uint64_t numStscs = m_pStscCountProperty->GetValue();
    // A sample-to-chunk row covers a run of chunks with equally many samples, so a row is added
    // just when the number changes. Chunks of 47, 47 and 46 samples give rows that start at chunk
    // 1 and at chunk 3.
    if (numStscs == 0 ||
        m_pStscSamplesPerChunkProperty->GetValue(uint32_t(numStscs - 1)) != m_chunkSamples) {
        append(m_pStscFirstChunkProperty, chunkId);
        append(m_pStscSamplesPerChunkProperty, m_chunkSamples);
        append(m_pStscSampleDescrIndexProperty, 1);
        // The first sample id of the run: with 10 samples written and 4 of them in this chunk it
        // is 7. The file format has no such column in stsc; it is kept in memory so that a sample
        // id can be searched for directly.
        append(m_pStscFirstSampleProperty, m_writeSampleId - m_chunkSamples + 1);
        setForced(m_pStscCountProperty, numStscs + 1);
    }

    append(m_pChunkOffsetProperty, offset);
    setForced(m_pChunkCountProperty, numChunks + 1);

    // The buffer itself stays allocated for the next chunk; just its fill level and the chunk's
    // totals start again.
    m_sizeOfDataInChunkBuffer = 0;
    m_chunkSamples = 0;
    m_chunkDuration = 0;
}

void MP4Track::UpdateBitrates()
{
    MP4IntegerProperty* pAvg = FindInteger("trak.mdia.minf.stbl.stsd.*.esds.decConfigDescr.avgBitrate");
    MP4IntegerProperty* pMax = FindInteger("trak.mdia.minf.stbl.stsd.*.esds.decConfigDescr.maxBitrate");
    uint64_t timeScale = m_pMediaTimeScaleProperty->GetValue();
    uint64_t duration = m_pMediaDurationProperty->GetValue();
    // Tracks without an MPEG-4 decoder configuration have no place for bit rates. The zero tests
    // guard the division below, and the window loop too, which relies on a time scale above zero
    // to stop.
    if (!pAvg || !pMax || timeScale == 0 || duration == 0)
        return;

    // The average over the whole media, and the peak over any one second of it (the bytes of
    // the samples that start within a second of the window's first sample).
    uint32_t numSamples = GetNumberOfSamples();
    uint64_t totalBytes = 0, windowBytes = 0, peakBytes = 0;
    std::deque<std::pair<uint64_t, uint32_t>> window; // start, size
    for (uint32_t n = 1; n <= numSamples; n++) {
        uint64_t start = 0;
        GetSampleTimes(n, &start, nullptr);
        uint32_t size = GetSampleSize(n);
        totalBytes += size;
        window.emplace_back(start, size);
        windowBytes += size;
        // Drops samples that lie a full second or more before the newest one. The newest sample is
        // itself in the window at distance 0, so the loop ends before the window is empty.
        while (start - window.front().first >= timeScale) {
            windowBytes -= window.front().second;
            window.pop_front();
        }
        peakBytes = std::max(peakBytes, windowBytes);
    }
    // The products are formed in 128 bits and cut off at the 32-bit maximum, so that a very high
    // rate is not stored as a small wrapped one.
    auto bits = [](unsigned __int128 v) { return uint32_t(v > UINT32_MAX ? UINT32_MAX : v); };
    // Bytes to bits, then per second: 160000 bytes over 480000 ticks at 48000 ticks a second are
    // 160000 * 8 * 48000 / 480000 = 128000.
    pAvg->SetValue(bits((unsigned __int128)totalBytes * 8 * timeScale / duration));
    pMax->SetValue(bits((unsigned __int128)peakBytes * 8));
}

// Completes the track after its last sample. The steps depend on each other: the pending chunk is
// flushed, then the track duration is worked out, and after that the movie duration, which is
// raised to match it.
void MP4Track::FinishWrite(uint32_t options)
{
    if (!m_sdtpLog.empty()) {
        MP4Atom* pSdtp = m_trakAtom.FindAtom("trak.mdia.minf.stbl.sdtp");
        if (!pSdtp) {
            MP4Atom* pParentAtom = m_trakAtom.FindAtom("trak.mdia.minf.stbl");
            MP4KIT_ASSERT(pParentAtom);
            pSdtp = m_mp4File.AddChildAtom(pParentAtom, "sdtp");
        }
        MP4Property* pData = nullptr;
        if (pSdtp->FindProperty("sdtp.data", &pData) && pData->GetType() == BytesProperty)
            static_cast<MP4BytesProperty*>(pData)->SetValue(
                reinterpret_cast<const uint8_t*>(m_sdtpLog.data()), uint32_t(m_sdtpLog.size()));

        MP4Atom* pRoot = m_mp4File.GetRootAtom();
        MP4Property* pBrands = nullptr;
        if (pRoot && pRoot->FindAtom("ftyp") && pRoot->FindProperty("ftyp.compatibleBrands", &pBrands) &&
            pBrands->GetType() == StringProperty) {
            auto* pStrings = static_cast<MP4StringProperty*>(pBrands);
            bool found = false;
            for (uint32_t i = 0; i < pStrings->GetCount() && !found; i++)
                found = pStrings->GetValue(i) && strcmp(pStrings->GetValue(i), "avc1") == 0;
            // The brand is added once: the search above finds it if another track or an earlier
            // call has already put it there.
            if (!found)
                pStrings->AddValue("avc1");
        }
    }

    WriteChunk();

    // The track lasts as long as its edits when it has any, else as long as its media.
    bool fromEdits = false;
    if (m_pElstCountProperty && m_pElstCountProperty->GetValue() > 0) {
        uint64_t sum = 0;
        uint64_t numEdits = m_pElstCountProperty->GetValue();
        for (uint64_t i = 0; i < numEdits; i++)
            sum += m_pElstDurationProperty->GetValue(uint32_t(i));
        // A sum of all ones is not stored and the header keeps its old value. The track still
        // counts as timed by its edits, so the media duration is not used in its place.
        if (sum != ~uint64_t(0))
            m_pTrackDurationProperty->SetValue(sum);
        fromEdits = true;
    }
    if (!fromEdits) {
        uint64_t mediaTimeScale = m_pMediaTimeScaleProperty->GetValue();
        if (mediaTimeScale == 0)
            throw new Exception("Invalid time scale");
        // Computed in 128 bits: the product of a long media duration and the movie's time scale
        // can exceed 64 bits even when the result does not.
        unsigned __int128 product = (unsigned __int128)m_pMediaDurationProperty->GetValue() * m_mp4File.GetTimeScale();
        // Converts media ticks to movie ticks: 480000 ticks at 48000 a second with a movie time
        // scale of 600 give 480000 * 600 / 48000 = 6000.
        unsigned __int128 scaled = product / mediaTimeScale;
        uint64_t trackDuration = scaled > UINT64_MAX ? UINT64_MAX : uint64_t(scaled);
        m_pTrackDurationProperty->SetValue(trackDuration);
    }

    MP4IntegerProperty* pMovieDuration = m_mp4File.GetDurationProperty();
    // The movie must last as long as its longest track, so the value is raised but never lowered
    // here; a shorter track leaves it as it is.
    if (pMovieDuration && pMovieDuration->GetValue() < m_pTrackDurationProperty->GetValue())
        pMovieDuration->SetValue(m_pTrackDurationProperty->GetValue());

    MP4IntegerProperty* pBufferSize = FindInteger("trak.mdia.minf.stbl.stsd.*.esds.decConfigDescr.bufferSizeDB");
    if (pBufferSize)
        pBufferSize->SetValue(GetMaxSampleSize());

    // Bit 0 keeps the bit rates the writer set; otherwise they are measured from the samples.
    if (!(options & 1))
        UpdateBitrates();

    MP4Property* pName = nullptr;
    // An empty track name is removed instead of being written out, and so is a udta atom that
    // holds nothing else. An atom is taken out of its parent before it is deleted, so that the
    // tree keeps no pointer to freed memory.
    if (m_trakAtom.FindProperty("trak.udta.name.value", &pName) && pName->GetType() == BytesProperty &&
        static_cast<MP4BytesProperty*>(pName)->GetValueSize() == 0) {
        MP4Atom* pNameAtom = m_trakAtom.FindAtom("trak.udta.name");
        MP4Atom* pUdta = pNameAtom ? pNameAtom->GetParentAtom() : nullptr;
        if (pUdta) {
            pUdta->DeleteChildAtom(pNameAtom);
            delete pNameAtom;
            if (pUdta->GetNumberOfChildAtoms() == 0 && pUdta->GetParentAtom() == &m_trakAtom) {
                m_trakAtom.DeleteChildAtom(pUdta);
                delete pUdta;
            }
        }
    }
}

// --- times ---------------------------------------------------------------------------------------

void MP4Track::GetSampleTimes(uint32_t sampleId, uint64_t* pStartTime, uint64_t* pDuration)
{
    if (m_fragments && sampleId > TableSampleCount()) {
        m_fragments->GetSampleTimes(sampleId, pStartTime, pDuration);
        return;
    }
    uint32_t numStts = uint32_t(m_pSttsCountProperty->GetValue());
    uint32_t i = 0;
    uint64_t sid = 1;
    uint64_t elapsed = 0;
    // Starts from the row found last time unless the id lies before it, so reading in order does
    // not walk the table from its start for each sample. A first id of 0 marks the cache as empty.
    // Appending samples does not disturb it, as that changes nothing before the cached row.
    if (m_cachedSttsSid != 0 && sampleId >= m_cachedSttsSid) {
        i = m_cachedSttsIndex;
        sid = m_cachedSttsSid;
        elapsed = m_cachedSttsElapsed;
    }
    if (sampleId != 0) {
        for (; i < numStts; i++) {
            uint64_t count = m_pSttsSampleCountProperty->GetValue(i);
            uint64_t delta = m_pSttsSampleDeltaProperty->GetValue(i);
            if (sampleId < sid + count) {
                if (pStartTime)
                    *pStartTime = elapsed + (sampleId - sid) * delta;
                if (pDuration)
                    *pDuration = delta;
                m_cachedSttsIndex = i;
                // The cast loses nothing: the row's first id is at most the 32-bit sample id that
                // it was found for.
                m_cachedSttsSid = uint32_t(sid);
                m_cachedSttsElapsed = elapsed;
                return;
            }
            sid += count;
            elapsed += count * delta;
        }
    }
    throw new Exception("sample id out of range");
}

// Finds the sample for a time in media ticks, and throws when the time lies past the end. With
// wantSyncSample the result moves forward to the first sync sample at or after it, and 0 is
// returned when none follows, so callers must check for that value.
uint32_t MP4Track::GetSampleIdFromTime(uint64_t when, bool wantSyncSample)
{
    // Every sample of an audio fragment is a sync sample; the fragments' sync flags are not read.
    if (m_fragments && m_fragments->GetNumberOfSamples() > 0 && when >= m_fragments->GetStartTime()) {
        if (uint32_t id = m_fragments->GetSampleIdFromTime(when))
            return id;
        throw new Exception("time out of range");
    }
    uint32_t numStts = uint32_t(m_pSttsCountProperty->GetValue());
    if (numStts == 0)
        throw new Exception("time out of range");

    uint64_t sid = 1;
    uint64_t elapsed = 0;
    uint64_t result = 0;
    bool found = false;
    for (uint32_t i = 0; i < numStts && !found; i++) {
        uint64_t count = m_pSttsSampleCountProperty->GetValue(i);
        uint64_t delta = m_pSttsSampleDeltaProperty->GetValue(i);
        if (delta != 0) {
            // The first test keeps the unsigned subtraction from wrapping. In a first row of 10
            // samples of 1024 ticks, the time 2500 gives 1 + 2500 / 1024 = 3.
            if (when >= elapsed && count * delta >= when - elapsed) {
                result = sid + (when - elapsed) / delta;
                found = true;
                break;
            }
        } else {
            if (i + 1 < numStts)
                log.warningf("%s: \"%s\": Zero sample duration, stts entry %u", "GetSampleIdFromTime",
                             m_mp4File.GetFilename(), i);
            // Samples of zero length occupy no time, so the row can match just its exact start and
            // yields its first sample. This branch also keeps the division above free of a zero
            // delta.
            if (when == elapsed) {
                result = sid;
                found = true;
                break;
            }
        }
        sid += count;
        elapsed += count * delta;
    }
    if (!found)
        throw new Exception("time out of range");

    if (wantSyncSample && m_pStssCountProperty) {
        uint32_t numStss = uint32_t(m_pStssCountProperty->GetValue());
        for (uint32_t i = 0; i < numStss; i++) {
            // Sync sample numbers are in rising order, so the first one that is not below the
            // result is the nearest at or after it.
            uint64_t syncId = m_pStssSampleProperty->GetValue(i);
            if (syncId >= result)
                return uint32_t(syncId);
        }
        return 0;
    }
    return uint32_t(result);
}

// --- sample to chunk -----------------------------------------------------------------------------

uint32_t MP4Track::GetSampleStscIndex(uint32_t sampleId)
{
    uint32_t numStscs = uint32_t(m_pStscCountProperty->GetValue());
    if (numStscs == 0)
        throw new Exception("No data chunks exist");

    // Reading in order stays on one entry, or moves on to the next.
    uint32_t c = m_cachedStscIndex;
    for (uint32_t k = 0; k < 2 && c < numStscs; k++, c++) {
        // A row covers the ids from its own first sample up to the one before the next row's; the
        // last row has no upper end.
        if (m_pStscFirstSampleProperty->GetValue(c) <= sampleId &&
            (c + 1 == numStscs || m_pStscFirstSampleProperty->GetValue(c + 1) > sampleId)) {
            m_cachedStscIndex = c;
            return c;
        }
    }

    // The last entry whose first sample is at most the id; first samples only grow.
    uint32_t lo = 0, hi = numStscs;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (m_pStscFirstSampleProperty->GetValue(mid) <= sampleId)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The search stops at the first row that starts after the sample, so the row wanted is the one
    // before. With first samples 1, 11 and 31, id 15 stops at 2 and the result is 1. Stopping at 0
    // means that the id lies before the first row.
    uint32_t stscIndex = lo;
    MP4KIT_ASSERT(stscIndex != 0);
    m_cachedStscIndex = stscIndex - 1;
    return stscIndex - 1;
}

// The same search as in GetSampleStscIndex, over first chunk numbers. With rows that start at
// chunks 1 and 3, chunk 2 stops at 1 and yields row 0.
uint32_t MP4Track::GetChunkStscIndex(uint32_t chunkId)
{
    MP4KIT_ASSERT(chunkId);
    uint32_t numStscs = uint32_t(m_pStscCountProperty->GetValue());
    MP4KIT_ASSERT(numStscs > 0);
    uint32_t lo = 0, hi = numStscs;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (m_pStscFirstChunkProperty->GetValue(mid) <= chunkId)
            lo = mid + 1;
        else
            hi = mid;
    }
    uint32_t stscIndex = lo;
    MP4KIT_ASSERT(stscIndex != 0);
    return stscIndex - 1;
}

// --- reading -------------------------------------------------------------------------------------

File* MP4Track::GetSampleFile(uint32_t stsdIndex)
{
    // The last answer is reused, including a failed one, so that reading many samples does not
    // open the same file again or retry an inaccessible one. Index 0 is excluded because it is not
    // a valid description.
    if (stsdIndex != 0 && stsdIndex == m_lastStsdIndex) {
        if (m_lastSampleFileInaccessible)
            throw new Exception("sample is located in an inaccessible file");
        return m_lastSampleFile;
    }

    File* pFile = nullptr;
    bool inaccessible = false;

    MP4Atom* pStsdAtom = m_trakAtom.FindAtom("trak.mdia.minf.stbl.stsd");
    MP4KIT_ASSERT(pStsdAtom);
    MP4Atom* pStsdEntryAtom =
        stsdIndex >= 1 && stsdIndex <= pStsdAtom->GetNumberOfChildAtoms() ? pStsdAtom->GetChildAtom(stsdIndex - 1) : nullptr;
    MP4KIT_ASSERT(pStsdEntryAtom);

    MP4Property* pDrefIndex = nullptr;
    if (pStsdEntryAtom->FindProperty("*.dataReferenceIndex", &pDrefIndex) && pDrefIndex->GetType() <= Integer6432Property) {
        uint64_t drefIndex = static_cast<MP4IntegerProperty*>(pDrefIndex)->GetValue();
        MP4Atom* pDrefAtom = m_trakAtom.FindAtom("trak.mdia.minf.dinf.dref");
        MP4KIT_ASSERT(pDrefAtom);
        MP4Atom* pUrlAtom = drefIndex >= 1 && drefIndex <= pDrefAtom->GetNumberOfChildAtoms()
                                ? pDrefAtom->GetChildAtom(uint32_t(drefIndex - 1))
                                : nullptr;
        MP4KIT_ASSERT(pUrlAtom);

        if (ATOMID(pUrlAtom->GetType()) == ATOMID("url ")) {
            MP4Property* pFlags = pUrlAtom->GetNumberOfProperties() > 1 ? pUrlAtom->GetProperty(1) : nullptr;
            // Bit 0 of the flags says that the media data is in this same file, in which case
            // there is no location to look up.
            bool selfContained = pFlags && pFlags->GetName() && strcmp(pFlags->GetName(), "flags") == 0 &&
                                 pFlags->GetType() <= Integer6432Property &&
                                 (static_cast<MP4IntegerProperty*>(pFlags)->GetValue() & 1);
            if (!selfContained) {
                MP4Property* pLocationProperty = nullptr;
                MP4KIT_ASSERT(pUrlAtom->FindProperty("*.location", (MP4Property**)&pLocationProperty));
                MP4KIT_ASSERT(pLocationProperty);
                const char* url = pLocationProperty->GetType() == StringProperty
                                      ? static_cast<MP4StringProperty*>(pLocationProperty)->GetValue()
                                      : nullptr;
                log.verbose3f("\"%s\": dref url = %s", m_mp4File.GetFilename(), url ? url : "");
                // Assumed inaccessible until a file has really been opened; other URL schemes,
                // missing paths and failed opens all leave it so.
                inaccessible = true;
                if (url && strncmp(url, "file:", 5) == 0) {
                    const char* path = url + 5;
                    if (strncmp(path, "//", 2) == 0)
                        path = strchr(path + 2, '/');
                    // Only a regular file can hold media data: a device or a FIFO named by a
                    // crafted file would feed endless bytes or block the open for good.
                    struct stat st;
                    if (path && stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
                        File* pExternal = new File(path, platform::io::FileProvider::MODE_READ);
                        // open() returns true on failure, so this branch discards the object and
                        // the other one keeps it.
                        if (pExternal->open()) {
                            delete pExternal;
                        } else {
                            pFile = pExternal;
                            inaccessible = false;
                        }
                    }
                }
            }
        }
    } else {
        MP4Atom* pRoot = m_mp4File.GetRootAtom();
        MP4Property* pBrand = nullptr;
        if (pRoot && pRoot->FindAtom("ftyp") && pRoot->FindProperty("ftyp.majorBrand", &pBrand) &&
            pBrand->GetType() == StringProperty) {
            const char* brand = static_cast<MP4StringProperty*>(pBrand)->GetValue();
            // A sample entry without a data reference is tolerated just in a QuickTime file, or
            // where no major brand can be read; the media is then taken to be in the MP4 file
            // itself.
            if (!brand || strcmp(brand, "qt  ") != 0) {
                delete pFile;
                throw new Exception("invalid stsd entry");
            }
        }
    }

    // The cache is replaced before the exception is thrown, so that the failure is remembered for
    // the next call with the same description.
    delete m_lastSampleFile;
    m_lastSampleFile = pFile;
    m_lastSampleFileInaccessible = inaccessible;
    m_lastStsdIndex = stsdIndex;
    if (inaccessible)
        throw new Exception("sample is located in an inaccessible file");
    return pFile;
}

// Reads one sample into the caller's buffer, or into a new one when *ppBytes is null. In the first
// case *pNumBytes must hold the buffer's capacity on entry; in the second the caller must release
// the buffer with MP4Free. On return *pNumBytes is the sample's size.
void MP4Track::ReadSample(uint32_t sampleId, uint8_t** ppBytes, uint32_t* pNumBytes,
                          uint64_t* pStartTime, uint64_t* pDuration)
{
    if (sampleId == 0)
        throw new Exception("sample id can't be zero");
    MP4KIT_ASSERT(ppBytes);
    MP4KIT_ASSERT(pNumBytes);

    // A sample still in the chunk buffer has no chunk entry and no place in the file yet, so the
    // chunk is written out before the sample is located.
    if (m_pChunkBuffer && sampleId >= m_writeSampleId - m_chunkSamples)
        WriteChunk();

    File* pFile = nullptr;
    uint64_t sampleOffset = 0;
    uint32_t sampleSize = 0;
    LocateSample(sampleId, &pFile, &sampleOffset, &sampleSize);
    if (*ppBytes && *pNumBytes < sampleSize)
        throw new Exception("sample buffer is too small");
    *pNumBytes = sampleSize;
    log.verbose3f("\"%s\": ReadSample: track %u id %u offset 0x%" PRIx64 " size %u (0x%x)",
                  m_mp4File.GetFilename(), m_trackId, sampleId, sampleOffset, sampleSize, sampleSize);

    bool allocated = false;
    if (!*ppBytes) {
        *ppBytes = static_cast<uint8_t*>(MP4Malloc(sampleSize));
        allocated = true;
    }

    // While writing, the next chunk goes to the file's current position, so the read must put the
    // position back, on failure as well. It is saved after the flush above, which moves it
    // forward.
    bool restore = m_mp4File.IsWriteMode();
    uint64_t savedPosition = restore ? m_mp4File.GetPosition(pFile) : 0;
    try {
        m_mp4File.SetPosition(sampleOffset, pFile);
        m_mp4File.ReadBytes(*ppBytes, sampleSize, pFile);
        if (pStartTime || pDuration) {
            GetSampleTimes(sampleId, pStartTime, pDuration);
            log.verbose3f("\"%s\": ReadSample:  start %" PRIu64 " duration %" PRId64, m_mp4File.GetFilename(),
                          pStartTime ? *pStartTime : 0, int64_t(pDuration ? *pDuration : 0));
        }
    } catch (...) {
        if (restore)
            m_mp4File.SetPosition(savedPosition, pFile);
        // Just a buffer made here is freed; one supplied by the caller stays theirs.
        if (allocated) {
            MP4Free(*ppBytes);
            *ppBytes = nullptr;
        }
        throw;
    }
    if (restore)
        m_mp4File.SetPosition(savedPosition, pFile);
}

// Locates the sample first to learn its size, so that the other overload can read straight into
// the vector's storage with no second copy.
void MP4Track::ReadSample(uint32_t sampleId, std::vector<uint8_t>* buffer, uint64_t* pStartTime,
                          uint64_t* pDuration)
{
    if (sampleId == 0)
        throw new Exception("sample id can't be zero");
    if (m_pChunkBuffer && sampleId >= m_writeSampleId - m_chunkSamples)
        WriteChunk();
    File* pFile = nullptr;
    uint64_t offset = 0;
    uint32_t size = 0;
    LocateSample(sampleId, &pFile, &offset, &size);
    buffer->resize(size);
    uint8_t* p = buffer->data();
    ReadSample(sampleId, &p, &size, pStartTime, pDuration);
    buffer->resize(size);
}

// Works out where a sample's bytes are: the file (null for the MP4 file itself), the offset and
// the size. The outputs are set at the very end, so a failure leaves them unchanged.
void MP4Track::LocateSample(uint32_t sampleId, File** ppFile, uint64_t* pOffset, uint32_t* pSize)
{
    uint32_t stsdIndex = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
    if (m_fragments && sampleId > TableSampleCount()) {
        m_fragments->LocateSample(sampleId, &offset, &size, &stsdIndex);
    } else {
        uint32_t stscIndex = GetSampleStscIndex(sampleId);
        stsdIndex = uint32_t(m_pStscSampleDescrIndexProperty->GetValue(stscIndex));
        offset = GetSampleFileOffset(sampleId);
        size = GetSampleSize(sampleId);
    }
    File* pFile = GetSampleFile(stsdIndex);
    // A size that the file cannot hold is refused before a buffer of that size is made.
    uint64_t fileSize = pFile ? uint64_t(pFile->size()) : m_mp4File.GetSize();
    // The offset is tested first, so that the subtraction cannot wrap. Comparing offset + size
    // with the file size could overflow for a damaged offset.
    if (offset > fileSize || size > fileSize - offset)
        throw new Exception("not enough bytes, reached end-of-file");
    *ppFile = pFile;
    *pOffset = offset;
    *pSize = size;
}

// Adds the sizes of the samples that come before this one in its chunk to the chunk's offset. Take
// a row with first chunk 3, first sample 21 and 5 samples per chunk: sample 33 is in chunk (33 -
// 21) / 5 + 3 = 5, that chunk starts with sample 33 - 12 % 5 = 31, and so the sizes of samples 31
// and 32 are added.
uint64_t MP4Track::GetSampleFileOffset(uint32_t sampleId)
{
    uint32_t stscIndex = GetSampleStscIndex(sampleId);
    uint64_t firstChunk = m_pStscFirstChunkProperty->GetValue(stscIndex);
    uint64_t firstSample = m_pStscFirstSampleProperty->GetValue(stscIndex);
    uint64_t samplesPerChunk = m_pStscSamplesPerChunkProperty->GetValue(stscIndex);
    if (samplesPerChunk == 0)
        throw new Exception("Invalid number of samples in stsc entry");

    uint64_t chunkId64 = (sampleId - firstSample) / samplesPerChunk + firstChunk;
    if (chunkId64 == 0 || chunkId64 > UINT32_MAX)
        throw new Exception("sample id out of range");
    uint32_t chunkId = uint32_t(chunkId64);
    uint64_t chunkOffset = m_pChunkOffsetProperty->GetValue(chunkId - 1);
    uint32_t firstSampleInChunk = uint32_t(sampleId - (sampleId - firstSample) % samplesPerChunk);

    uint32_t from = firstSampleInChunk;
    uint64_t offsetInChunk = 0;
    // Goes on from the sample located last if it is in the same chunk and not after this one.
    // Reading a chunk in order then adds one size per sample instead of summing from the chunk's
    // start each time. A cached id of 0 means that nothing has been located yet.
    if (chunkId == m_cachedReadChunkId && sampleId >= m_cachedReadSampleId && m_cachedReadSampleId != 0) {
        from = m_cachedReadSampleId;
        offsetInChunk = m_cachedReadOffset;
    }
    for (uint32_t i = from; i < sampleId; i++)
        offsetInChunk += GetSampleSize(i);
    m_cachedReadChunkId = chunkId;
    m_cachedReadSampleId = sampleId;
    m_cachedReadOffset = offsetInChunk;
    return chunkOffset + offsetInChunk;
}

} // namespace mp4kit::impl

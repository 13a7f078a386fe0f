#pragma once
// The sample-level view of one 'trak': direct pointers to the properties of its headers and
// sample tables, appending samples in chunks while the tables follow, finishing the headers on
// close, and reading samples back by id with their times.

#include "mp4kit/mp4file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mp4kit::impl {

class MP4Atom;
class MP4Property;
class MP4IntegerProperty;
class MP4StringProperty;
class MP4TrackFragments;

// Read from a fragmented file, a track's samples are those of its sample tables followed by
// those of its movie fragments, numbered and timed on from the tables' last.
class MP4Track {
public:
    // Throws "invalid track" when the trak lacks a header or sample-table field it needs.
    MP4Track(MP4File& file, MP4Atom& trakAtom);
    virtual ~MP4Track();
    MP4Track(const MP4Track&) = delete;
    MP4Track& operator=(const MP4Track&) = delete;

    // Bit 0 of options leaves the elementary stream descriptor's bit rates as the writer set them.
    virtual void FinishWrite(uint32_t options = 0);

    MP4File& GetFile() { return m_mp4File; }
    MP4Atom& GetTrakAtom() { return m_trakAtom; }
    uint32_t GetId() const { return m_trackId; }
    const char* GetType();
    uint32_t GetTimeScale();
    uint32_t GetNumberOfSamples();
    uint64_t GetDuration();             // media duration, media time scale
    // The media duration including movie fragments: the header's, or the end of the last
    // fragment sample when that is later (the header of a fragmented file counts only the
    // samples of the tables).
    uint64_t GetDurationWithFragments();
    // Why the track's movie fragments could not be read; empty when they could (or there are none).
    const std::string& GetFragmentError() const { return m_fragmentError; }
    uint32_t GetNumberOfChunks();
    uint64_t GetChunkOffset(uint32_t chunkId);

    // Looks up trak.edts.elst; false (all edit pointers null) when it is absent or incomplete.
    bool InitEditListProperties();
    uint32_t GetNumberOfEdits();

    uint32_t GetSampleSize(uint32_t sampleId);
    uint32_t GetMaxSampleSize();

    void SetFixedSampleDuration(uint64_t duration);
    void WriteSample(const uint8_t* pBytes, uint32_t numBytes, uint64_t duration = ~uint64_t(0));
    void WriteChunk();

    void GetSampleTimes(uint32_t sampleId, uint64_t* pStartTime, uint64_t* pDuration);
    uint32_t GetSampleIdFromTime(uint64_t when, bool wantSyncSample = false);
    uint32_t GetSampleStscIndex(uint32_t sampleId);
    uint32_t GetChunkStscIndex(uint32_t chunkId);

    // Reads sample n into *ppBytes (allocated with MP4Malloc when null; the caller frees it),
    // *pNumBytes in: the buffer's size, out: the sample's.
    void ReadSample(uint32_t sampleId, uint8_t** ppBytes, uint32_t* pNumBytes,
                    uint64_t* pStartTime = nullptr, uint64_t* pDuration = nullptr);
    // Reads sample n into *buffer, resized to the sample. A size the file cannot hold is refused
    // before the buffer grows, so a hostile size table never makes a large allocation.
    void ReadSample(uint32_t sampleId, std::vector<uint8_t>* buffer, uint64_t* pStartTime = nullptr,
                    uint64_t* pDuration = nullptr);

protected:
    MP4IntegerProperty* FindInteger(const char* name);
    void UpdateSampleSizes(uint32_t sampleId, uint32_t numBytes);
    void UpdateSampleTimes(uint64_t duration);
    void UpdateRenderingOffsets();
    void UpdateSyncSamples(uint32_t sampleId);
    void UpdateDurations(uint64_t duration);
    void UpdateModificationTimes();
    void UpdateBitrates();
    bool IsAmr();
    // Where the data of sample description index d lies: null for this file.
    platform::io::File* GetSampleFile(uint32_t stsdIndex);
    uint64_t GetSampleFileOffset(uint32_t sampleId);
    // The sample's offset and size, checked against the end of the file that holds it.
    void LocateSample(uint32_t sampleId, platform::io::File** ppFile, uint64_t* pOffset, uint32_t* pSize);

    MP4File& m_mp4File;
    MP4Atom& m_trakAtom;
    uint32_t m_trackId = 0;
    MP4StringProperty* m_pTypeProperty = nullptr;

    uint32_t m_lastStsdIndex = 0;
    platform::io::File* m_lastSampleFile = nullptr;

    uint32_t m_writeSampleId = 0;
    uint64_t m_fixedSampleDuration = 0;
    uint8_t* m_pChunkBuffer = nullptr;
    uint32_t m_chunkBufferSize = 0;
    uint32_t m_sizeOfDataInChunkBuffer = 0;
    uint32_t m_chunkSamples = 0;
    uint64_t m_chunkDuration = 0;
    uint64_t m_durationPerChunk = 0;
    uint32_t m_bytesPerSample = 1;
    int32_t m_amrState = -1;
    uint8_t m_curMode = 0;

    MP4IntegerProperty* m_pMediaTimeScaleProperty = nullptr;
    MP4IntegerProperty* m_pTrackDurationProperty = nullptr;
    MP4IntegerProperty* m_pMediaDurationProperty = nullptr;
    MP4IntegerProperty* m_pTrackModificationProperty = nullptr;
    MP4IntegerProperty* m_pMediaModificationProperty = nullptr;

    MP4IntegerProperty* m_pStszFixedSampleSizeProperty = nullptr;
    MP4IntegerProperty* m_pStszSampleCountProperty = nullptr;
    uint8_t m_stszSampleBits = 32;
    MP4IntegerProperty* m_pStszSampleSizeProperty = nullptr;

    MP4IntegerProperty* m_pStscCountProperty = nullptr;
    MP4IntegerProperty* m_pStscFirstChunkProperty = nullptr;
    MP4IntegerProperty* m_pStscSamplesPerChunkProperty = nullptr;
    MP4IntegerProperty* m_pStscSampleDescrIndexProperty = nullptr;
    MP4IntegerProperty* m_pStscFirstSampleProperty = nullptr;

    MP4IntegerProperty* m_pChunkCountProperty = nullptr;
    MP4IntegerProperty* m_pChunkOffsetProperty = nullptr;

    MP4IntegerProperty* m_pSttsCountProperty = nullptr;
    MP4IntegerProperty* m_pSttsSampleCountProperty = nullptr;
    MP4IntegerProperty* m_pSttsSampleDeltaProperty = nullptr;
    uint32_t m_cachedSttsIndex = 0;
    uint32_t m_cachedSttsSid = 0;
    uint64_t m_cachedSttsElapsed = 0;

    MP4IntegerProperty* m_pCttsCountProperty = nullptr;
    MP4IntegerProperty* m_pCttsSampleCountProperty = nullptr;
    MP4IntegerProperty* m_pCttsSampleOffsetProperty = nullptr;

    MP4IntegerProperty* m_pStssCountProperty = nullptr;
    MP4IntegerProperty* m_pStssSampleProperty = nullptr;

    MP4IntegerProperty* m_pElstCountProperty = nullptr;
    MP4IntegerProperty* m_pElstMediaTimeProperty = nullptr;
    MP4IntegerProperty* m_pElstDurationProperty = nullptr;
    MP4Property* m_pElstRateProperty = nullptr;
    MP4Property* m_pElstReservedProperty = nullptr;
    uint32_t m_cachedStscIndex = 0;
    bool m_lastSampleFileInaccessible = false;

    uint32_t m_cachedReadChunkId = 0;
    uint32_t m_cachedReadSampleId = 0;
    uint64_t m_cachedReadOffset = 0;

    std::string m_sdtpLog;

    // The samples of movie fragments; null when the file has none.
    std::unique_ptr<MP4TrackFragments> m_fragments;
    std::string m_fragmentError;
    // Samples in the sample tables.
    uint32_t TableSampleCount();
};

// The track object of a hint track. Files with hint tracks are read like any other; this
// library writes no hint data, so the hint state stays empty.
class MP4RtpHintTrack : public MP4Track {
public:
    using MP4Track::MP4Track;
    void FinishWrite(uint32_t options = 0) override { MP4Track::FinishWrite(options); }
};

} // namespace mp4kit::impl

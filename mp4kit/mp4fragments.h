#pragma once
// The samples that movie fragments add to a track. A fragmented file keeps few or none of a
// track's samples in its sample tables; the rest follow in movie fragments ('moof'), each with
// track fragments ('traf') of runs ('trun'). A run lists its samples' sizes and durations or
// leaves them to the defaults of the fragment header ('tfhd') or of the track's entry in the
// movie's extends box ('trex').
//
// The runs are kept as they stand in the atom tree, so memory grows with the atoms of the file,
// not with the sample counts they claim.

#include <cstdint>
#include <cstddef>
#include <map>
#include <vector>

namespace mp4kit::impl {

class MP4Atom;
class MP4File;
class MP4IntegerProperty;

class MP4TrackFragments {
public:
    // Collects the runs of trackId from every 'moof' at the top of the file, in file order; the
    // first fragment sample starts at media time startTime (where the sample tables end) and
    // gets sample id firstSampleId. Samples whose data would lie past the end of the file are
    // left out, and with them every later fragment.
    MP4TrackFragments(MP4File& file, uint32_t trackId, uint32_t firstSampleId, uint64_t startTime);

    // True when the file has movie fragments at all, whichever tracks they hold.
    static bool FileHasFragments(MP4File& file);

    uint32_t GetNumberOfSamples() const { return m_count; }
    // The media time of the start of the first fragment sample.
    uint64_t GetStartTime() const { return m_startTime; }
    // The media time of the end of the last fragment sample.
    uint64_t GetEndTime() const { return m_endTime; }

    // For the fragment samples, by their sample ids; an id outside them throws.
    void GetSampleTimes(uint32_t sampleId, uint64_t* pStartTime, uint64_t* pDuration);
    void LocateSample(uint32_t sampleId, uint64_t* pOffset, uint32_t* pSize, uint32_t* pStsdIndex);
    // The id of the sample that plays at media time when; 0 when when is before the fragments
    // or at or past their end.
    uint32_t GetSampleIdFromTime(uint64_t when);

private:
    struct Run {
        uint32_t first = 0;  // sample id of its first sample
        uint32_t count = 0;
        uint64_t offset = 0; // file offset of its first sample's data
        uint64_t start = 0;  // media time of its first sample
        uint64_t duration = 0;
        uint32_t stsdIndex = 1;
        uint32_t defaultSize = 0;
        uint32_t defaultDuration = 0;
        MP4IntegerProperty* sizes = nullptr;     // one per sample, or null: the default
        MP4IntegerProperty* durations = nullptr; // one per sample, or null: the default
    };
    struct Defaults {
        uint32_t stsdIndex = 1;
        uint32_t duration = 0;
        uint32_t size = 0;
    };

    // Adds the runs of one 'traf' (when it is of this track) and moves *pDataPos to the end of
    // the data they describe. False when the file ends inside one of this track's runs.
    bool AddTrackFragment(MP4Atom& traf, uint64_t moofStart, uint64_t* pDataPos);
    // The defaults of every track's 'trex', looked up once for all fragments.
    void ReadTrexDefaults();
    const Run& RunOf(uint32_t sampleId);
    static uint64_t SizeAt(const Run& run, uint32_t k);
    static uint64_t DurationAt(const Run& run, uint32_t k);
    // The bytes and the time that the first k samples of a run take.
    void Advance(size_t runIndex, uint32_t k, uint64_t* pBytes, uint64_t* pTime);

    MP4File& m_file;
    uint32_t m_trackId;
    uint32_t m_firstId;
    uint32_t m_count = 0;
    uint64_t m_startTime;
    uint64_t m_endTime;
    uint64_t m_fileSize;
    std::vector<Run> m_runs;
    std::map<uint32_t, Defaults> m_trex;

    // Where the last walk into a run stopped, so reading in order costs one step a sample.
    size_t m_walkRun = SIZE_MAX;
    uint32_t m_walkK = 0;
    uint64_t m_walkBytes = 0;
    uint64_t m_walkTime = 0;
};

} // namespace mp4kit::impl

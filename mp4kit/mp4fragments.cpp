/*
 * Builds a table of one track's sample runs from the movie fragments in the atom tree, then
 * answers lookups by sample id or media time from it. The constructor gathers the 'trex' defaults
 * first, then passes each 'traf' to AddTrackFragment, which settles defaults and data positions
 * and appends to m_runs. Ids and start times continue from one run to the next, so a lookup finds
 * its run by binary search and sums the samples before its own with Advance. Runs point into the
 * atom tree for their rows, so the tree must outlive their use.
 */
#include "mp4kit/mp4fragments.h"

#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"
#include "mp4kit/mp4property.h"

#include <algorithm>

namespace mp4kit::impl {

namespace {

// Flags of 'tfhd'.
constexpr uint32_t kBaseDataOffsetPresent = 0x000001;
constexpr uint32_t kSampleDescriptionIndexPresent = 0x000002;
constexpr uint32_t kDefaultDurationPresent = 0x000008;
constexpr uint32_t kDefaultSizePresent = 0x000010;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;
// Flags of 'trun'.
constexpr uint32_t kDataOffsetPresent = 0x000001;
constexpr uint32_t kSampleDurationPresent = 0x000100;
constexpr uint32_t kSampleSizePresent = 0x000200;

// Gives null when the property is absent or not an integer. The type test relies on enum order:
// every type up to Integer6432Property must be an MP4IntegerProperty, or the cast is invalid.
MP4IntegerProperty* findInteger(MP4Atom& atom, const char* path)
{
    MP4Property* p = nullptr;
    if (!atom.FindProperty(path, &p) || !p || p->GetType() > Integer6432Property)
        return nullptr;
    return static_cast<MP4IntegerProperty*>(p);
}

uint64_t requireInteger(MP4Atom& atom, const char* path)
{
    MP4IntegerProperty* p = findInteger(atom, path);
    if (!p)
        throw new Exception(std::string("movie fragment without ") + path);
    return p->GetValue();
}

// Sums and products of hostile counts stay at the top instead of wrapping.
uint64_t addSaturated(uint64_t a, uint64_t b)
{
    // Comparing against UINT64_MAX - b detects the overflow without performing it.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t mulSaturated(uint64_t a, uint64_t b)
{
    // b is tested first because it is the divisor; a zero b falls through to a plain product of 0.
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

bool isType(MP4Atom* atom, const char* type)
{
    return ATOMID(atom->GetType()) == ATOMID(type);
}

} // namespace

bool MP4TrackFragments::FileHasFragments(MP4File& file)
{
    MP4Atom* root = file.GetRootAtom();
    if (!root)
        return false;
    for (uint32_t i = 0; i < root->GetNumberOfChildAtoms(); i++)
        if (isType(root->GetChildAtom(i), "moof"))
            return true;
    return false;
}

// The end time begins equal to the start time, so a track without fragment samples spans no time.
MP4TrackFragments::MP4TrackFragments(MP4File& file, uint32_t trackId, uint32_t firstSampleId, uint64_t startTime)
    : m_file(file), m_trackId(trackId), m_firstId(firstSampleId), m_startTime(startTime), m_endTime(startTime), m_fileSize(file.GetSize())
{
    MP4Atom* root = file.GetRootAtom();
    if (!root)
        return;
    // This must precede the walk, since AddTrackFragment starts from the defaults in m_trex.
    ReadTrexDefaults();
    for (uint32_t i = 0; i < root->GetNumberOfChildAtoms(); i++) {
        MP4Atom* moof = root->GetChildAtom(i);
        if (!isType(moof, "moof"))
            continue;
        // The first track fragment's data is counted from the start of its 'moof', each later
        // one's from the end of the data before it, unless its header says otherwise.
        uint64_t dataPos = moof->GetStart();
        for (uint32_t j = 0; j < moof->GetNumberOfChildAtoms(); j++) {
            MP4Atom* traf = moof->GetChildAtom(j);
            // The walk stops for good on false: runs added after a gap would take the ids and
            // times of the missing samples. dataPos passes from one 'traf' to the next within this
            // 'moof'.
            if (isType(traf, "traf") && !AddTrackFragment(*traf, moof->GetStart(), &dataPos))
                return;
        }
    }
}

void MP4TrackFragments::ReadTrexDefaults()
{
    MP4Atom* mvex = m_file.GetRootAtom()->FindAtom("moov.mvex");
    // Without an 'mvex' the loop does not run and m_trex stays empty, so the initial values in
    // Defaults apply.
    for (uint32_t i = 0; mvex && i < mvex->GetNumberOfChildAtoms(); i++) {
        MP4Atom* trex = mvex->GetChildAtom(i);
        if (!isType(trex, "trex"))
            continue;
        Defaults d;
        d.stsdIndex = uint32_t(requireInteger(*trex, "trex.defaultSampleDesriptionIndex"));
        d.duration = uint32_t(requireInteger(*trex, "trex.defaultSampleDuration"));
        d.size = uint32_t(requireInteger(*trex, "trex.defaultSampleSize"));
        // The first entry of a track counts.
        m_trex.emplace(uint32_t(requireInteger(*trex, "trex.trackId")), d);
    }
}

bool MP4TrackFragments::AddTrackFragment(MP4Atom& traf, uint64_t moofStart, uint64_t* pDataPos)
{
    MP4Atom* tfhd = traf.FindChildAtom("tfhd");
    if (!tfhd)
        throw new Exception("track fragment without header");
    const uint32_t flags = tfhd->GetFlags();
    const uint32_t trackId = uint32_t(requireInteger(*tfhd, "tfhd.trackId"));
    // Track fragments of other tracks are measured too, because a later 'traf' may count its data
    // from where this one ends. Their runs are not stored.
    const bool wanted = trackId == m_trackId;
    const auto trex = m_trex.find(trackId);
    // Values are layered: built-in defaults, then 'trex', then whatever 'tfhd' flags as present.
    // With a 'trex' duration of 1024 and size of 200, a 'tfhd' that flags only duration 512 yields
    // 512 and 200.
    Defaults d = trex != m_trex.end() ? trex->second : Defaults();
    if (flags & kSampleDescriptionIndexPresent)
        d.stsdIndex = uint32_t(requireInteger(*tfhd, "tfhd.sampleDescriptionIndex"));
    if (flags & kDefaultDurationPresent)
        d.duration = uint32_t(requireInteger(*tfhd, "tfhd.defaultSampleDuration"));
    if (flags & kDefaultSizePresent)
        d.size = uint32_t(requireInteger(*tfhd, "tfhd.defaultSampleSize"));
    // An explicit offset wins over the 'moof' start, which wins over the end of the previous data.
    // For a 'moof' at 1000 and earlier data ending at 5000, the base is 5000 with neither flag and
    // 1000 with kDefaultBaseIsMoof.
    uint64_t base = *pDataPos;
    if (flags & kBaseDataOffsetPresent)
        base = requireInteger(*tfhd, "tfhd.baseDataOffset");
    else if (flags & kDefaultBaseIsMoof)
        base = moofStart;

    // A run without an offset of its own follows the data of the run before it.
    uint64_t pos = base;
    for (uint32_t i = 0; i < traf.GetNumberOfChildAtoms(); i++) {
        MP4Atom* trun = traf.GetChildAtom(i);
        if (!isType(trun, "trun"))
            continue;
        const uint32_t runFlags = trun->GetFlags();
        Run run;
        run.count = uint32_t(requireInteger(*trun, "trun.sampleCount"));
        run.stsdIndex = d.stsdIndex;
        run.defaultSize = d.size;
        run.defaultDuration = d.duration;
        if (runFlags & kDataOffsetPresent) {
            // The offset is signed: data may lie before the base.
            const int64_t offset = int32_t(uint32_t(requireInteger(*trun, "trun.dataOffset")));
            // The offset counts from base, not from the previous run. A stored 0xFFFFFFF0 arrives
            // as -16, so base 1000 gives 984. Negative offsets are handled apart because base is
            // unsigned and would wrap below zero.
            if (offset >= 0) {
                pos = addSaturated(base, uint64_t(offset));
            } else {
                if (uint64_t(-offset) > base)
                    throw new Exception("movie fragment data lies before the file");
                pos = base - uint64_t(-offset);
            }
        }
        run.offset = pos;
        if (runFlags & kSampleSizePresent)
            run.sizes = findInteger(*trun, "trun.samples.sampleSize");
        if (runFlags & kSampleDurationPresent)
            run.durations = findInteger(*trun, "trun.samples.sampleDuration");
        // SizeAt and DurationAt index the rows without checking, so the row counts must match
        // before the loops below use them.
        if ((run.sizes && run.sizes->GetCount() != run.count) || (run.durations && run.durations->GetCount() != run.count))
            throw new Exception("movie fragment run has fewer entries than samples");

        // Sizes and durations are summed row by row only when the rows are in the file: a count
        // without rows costs nothing however large it claims to be.
        uint64_t bytes = 0, duration = 0;
        if (run.sizes || run.durations) {
            for (uint32_t k = 0; k < run.count; k++) {
                bytes = addSaturated(bytes, SizeAt(run, k));
                duration = addSaturated(duration, DurationAt(run, k));
            }
        } else {
            bytes = mulSaturated(run.count, run.defaultSize);
            duration = mulSaturated(run.count, run.defaultDuration);
        }

        if (wanted && run.count > 0) {
            // Every real sample takes a byte of the file at least; more are a hostile count.
            if (run.count > m_fileSize)
                throw new Exception("movie fragment run claims more samples than the file has bytes");
            // Sample ids have 32 bits. Checking the run's last id in 64 bits keeps both the ids
            // and m_count from wrapping.
            if (uint64_t(m_firstId) + m_count + run.count - 1 > UINT32_MAX)
                throw new Exception("too many samples in movie fragments");
            // The subtraction avoids a wrapping pos + bytes. In a file of 1000 bytes, a run at 900
            // is complete with 100 bytes and cut short with 101.
            bool complete = pos <= m_fileSize && bytes <= m_fileSize - pos;
            if (!complete) {
                // The file ends inside this run: keep the samples that are there in whole.
                uint32_t whole = 0;
                uint64_t end = pos;
                duration = 0;
                // With 1000 bytes in the file, pos 900 and sizes 40, 50, 30, end goes to 940 and
                // 990; 30 no longer fits, so two samples stay. The test on end covers a run that
                // starts past the file's end. Duration is summed again to count only the kept
                // samples.
                while (whole < run.count && end <= m_fileSize && SizeAt(run, whole) <= m_fileSize - end) {
                    end += SizeAt(run, whole);
                    duration = addSaturated(duration, DurationAt(run, whole));
                    whole++;
                }
                log.warningf("\"%s\": track %u: the file ends inside a movie fragment; %u of its %u samples kept",
                             m_file.GetFilename(), unsigned(m_trackId), unsigned(whole), unsigned(run.count));
                run.count = whole;
            }
            // m_count and m_endTime still describe the runs already stored, so they are read here
            // before being raised below.
            run.first = m_firstId + m_count;
            run.start = m_endTime;
            run.duration = duration;
            // A run cut down to nothing is not stored, so each stored run has a first sample and
            // their first ids strictly rise, as the search in RunOf expects.
            if (run.count > 0) {
                m_runs.push_back(run);
                m_count += run.count;
                m_endTime = addSaturated(m_endTime, duration);
            }
            if (!complete)
                return false;
        }
        pos = addSaturated(pos, bytes);
    }
    *pDataPos = pos;
    return true;
}

// k counts from 0 within the run and must be below run.count.
uint64_t MP4TrackFragments::SizeAt(const Run& run, uint32_t k)
{
    return run.sizes ? run.sizes->GetValue(k) : run.defaultSize;
}

uint64_t MP4TrackFragments::DurationAt(const Run& run, uint32_t k)
{
    return run.durations ? run.durations->GetValue(k) : run.defaultDuration;
}

const MP4TrackFragments::Run& MP4TrackFragments::RunOf(uint32_t sampleId)
{
    // Finds the first run that starts after the id, then steps back one. With runs of 5 from id 11
    // and 3 from id 16, id 17 lands in the second, while 10 and 19 throw.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), sampleId,
                               [](uint32_t id, const Run& run) { return id < run.first; });
    // The begin test must come first, as there is no run before the first one to look at.
    if (it == m_runs.begin() || sampleId - (it - 1)->first >= (it - 1)->count)
        throw new Exception("sample id out of range");
    return *(it - 1);
}

void MP4TrackFragments::Advance(size_t runIndex, uint32_t k, uint64_t* pBytes, uint64_t* pTime)
{
    const Run& run = m_runs[runIndex];
    // Equal samples need only a multiplication, and the saved walk of another run is left intact.
    if (!run.sizes && !run.durations) {
        *pBytes = uint64_t(k) * run.defaultSize;
        *pTime = uint64_t(k) * run.defaultDuration;
        return;
    }
    uint32_t from = 0;
    uint64_t bytes = 0, time = 0;
    // The saved sums serve only the same run at the same sample or a later one; a step backwards
    // starts again from sample 0.
    if (m_walkRun == runIndex && m_walkK <= k) {
        from = m_walkK;
        bytes = m_walkBytes;
        time = m_walkTime;
    }
    // Sample k itself is not included. For sizes 40, 50, 30, k = 2 gives 90 bytes, and a following
    // k = 3 adds just 30 to reach 120.
    for (uint32_t j = from; j < k; j++) {
        bytes += SizeAt(run, j);
        time += DurationAt(run, j);
    }
    m_walkRun = runIndex;
    m_walkK = k;
    m_walkBytes = bytes;
    m_walkTime = time;
    *pBytes = bytes;
    *pTime = time;
}

void MP4TrackFragments::GetSampleTimes(uint32_t sampleId, uint64_t* pStartTime, uint64_t* pDuration)
{
    const Run& run = RunOf(sampleId);
    const uint32_t k = sampleId - run.first;
    uint64_t bytes = 0, time = 0;
    // The reference from RunOf points into m_runs, so the pointer difference is the run's index,
    // which identifies the saved walk.
    Advance(size_t(&run - m_runs.data()), k, &bytes, &time);
    if (pStartTime)
        *pStartTime = addSaturated(run.start, time);
    if (pDuration)
        *pDuration = DurationAt(run, k);
}

void MP4TrackFragments::LocateSample(uint32_t sampleId, uint64_t* pOffset, uint32_t* pSize, uint32_t* pStsdIndex)
{
    const Run& run = RunOf(sampleId);
    const uint32_t k = sampleId - run.first;
    uint64_t bytes = 0, time = 0;
    // The walk state is shared with GetSampleTimes, so asking both about the same sample sums its
    // run once. A run at offset 5000 with sizes 40, 50, 30 puts its third sample at 5090. All
    // three outputs must be non-null here.
    Advance(size_t(&run - m_runs.data()), k, &bytes, &time);
    *pOffset = run.offset + bytes;
    *pSize = uint32_t(SizeAt(run, k));
    *pStsdIndex = run.stsdIndex;
}

uint32_t MP4TrackFragments::GetSampleIdFromTime(uint64_t when)
{
    // The last run that starts at or before when; runs follow each other in time.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), when,
                               [](uint64_t t, const Run& run) { return t < run.start; });
    if (it == m_runs.begin())
        return 0;
    const Run& run = *(it - 1);
    // Runs join in time, so a time beyond this one lies beyond the last. A run of zero duration
    // also returns here, which keeps the division below from dividing by zero.
    if (when - run.start >= run.duration)
        return 0;
    uint64_t offset = when - run.start;
    // With a default duration of 512, an offset of 1300 gives 1300 / 512 = 2, the run's third
    // sample.
    if (!run.durations)
        return run.first + uint32_t(offset / run.defaultDuration);
    // For durations 10, 20, 30 and offset 25, the first step leaves 15, which is below 20, so the
    // second sample is the answer. Samples of zero duration are passed over.
    for (uint32_t k = 0; k < run.count; k++) {
        const uint64_t d = DurationAt(run, k);
        if (offset < d)
            return run.first + k;
        offset -= d;
    }
    return 0;
}

} // namespace mp4kit::impl

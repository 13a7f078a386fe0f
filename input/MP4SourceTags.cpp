// The item list as tags, and the chapters of a text chapter track or a Nero chapter list.
#include "input/MP4Source.h"

#include "core/StringUtils.h"
#include "core/TagValues.h"
#include "core/TagVocabulary.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4property.h"
#include "mp4kit/mp4property_string.h"
#include "mp4kit/mp4property_table.h"
#include "mp4kit/mp4read_items.h"
#include "mp4kit/mp4tables.h"
#include "mp4kit/mp4track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

using namespace mp4kit::impl;

namespace {

// Reads two bytes without a bounds check, so each caller compares the size first.
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Big-endian, most significant byte first. n may be at most 8; with more, the leading bytes would
// be shifted out of the result.
uint64_t beN(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

constexpr uint32_t code4(const char* s)
{
    // Each char goes through uint8_t first, so a byte of 0x80 or above is not sign-extended over
    // the other three. The string must hold at least four chars, which readTags checks before it
    // calls this.
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// The text of one item's first value; empty when the item gives no tag.
std::string itemText(uint32_t code, const MP4ItmfData& data)
{
    const uint8_t* v = data.value;
    const uint32_t n = data.valueSize;
    if (code == code4("gnre")) {
        if (n < 2)
            return {};
        uint32_t genre = be16(v);
        if (genre == 0 || genre >= 255)
            return {};
        return kGenreTable.toString(GenreType(genre));
    }
    if (code == code4("trkn") || code == code4("disk")) {
        if (n < 6)
            return {};
        // The first two bytes are skipped: 00 00 00 03 00 0C gives "3/12". A total of zero is
        // still written, as in "3/0".
        return util::format("%u/%u", be16(v + 2), be16(v + 4));
    }
    if (data.typeCode == BT_INTEGER) {
        switch (n) {
        case 1:
        case 2:
            // One- and two-byte values are zero-extended and so never negative: FF gives 255,
            // while FF FF FF FF in the four-byte case gives -1.
            return util::format("%d", int(beN(v, n)));
        case 4:
            return util::format("%d", int32_t(uint32_t(beN(v, 4))));
        case 8:
            return util::format("%lld", static_cast<long long>(int64_t(beN(v, 8))));
        default:
            // An integer of another width gives an empty string, and readTags then drops the item.
            return {};
        }
    }
    // Any other type code passes its bytes through unchanged. The length is explicit because the
    // value need not end in a zero byte.
    return std::string(reinterpret_cast<const char*>(v), n);
}

bool isIntegerProperty(MP4Property* p)
{
    // Relies on the integer types being contiguous in the property enum. Callers cast to
    // MP4IntegerProperty on the strength of this test, and null simply fails it.
    return p && p->GetType() >= Integer8Property && p->GetType() <= Integer6432Property;
}

} // namespace

void MP4Source::readTags()
{
    // The deleter frees the list on every way out, also when something below throws. The pointer
    // may be null, hence the test in the loop condition.
    std::unique_ptr<MP4ItmfItemList_s, void (*)(MP4ItmfItemList_s*)> list(MP4ItmfReadItemList(m_mp4file),
                                                                         MP4ItmfItemListFree);
    TagMap tags;
    for (uint32_t i = 0; list && i < list->size; i++) {
        const MP4ItmfItem& item = list->elements[i];
        if (item.dataList.size == 0 || !item.dataList.elements)
            continue;
        const MP4ItmfData& data = item.dataList.elements[0];
        // code4 reads four chars of the item code, so a shorter code has to be turned away here.
        if (!data.value || data.valueSize == 0 || !item.code || std::strlen(item.code) < 4)
            continue;
        const uint32_t code = code4(item.code);
        std::string text = itemText(code, data);
        // A text item with several data atoms holds several values.
        if (data.typeCode == BT_UTF8 && item.dataList.size > 1) {
            // Starts again at element 0, so the joined text replaces the first value read above
            // instead of being added to it. Elements that are empty or of another type are left
            // out.
            std::vector<std::string> values;
            for (uint32_t k = 0; k < item.dataList.size; ++k) {
                const MP4ItmfData& more = item.dataList.elements[k];
                if (more.typeCode == BT_UTF8 && more.value && more.valueSize)
                    values.push_back(itemText(code, more));
            }
            text = joinTagValues(values);
        }
        if (text.empty())
            continue;
        std::string key;
        if (code == code4("----")) {
            // Freeform items are keyed by their own name; one without a name has no key.
            if (!item.name || !*item.name)
                continue;
            // This is how iTunSMPB gets its key in m_tags. buildEditWindows looks it up there, so
            // the tags must be read before the windows are built.
            key = item.name;
        } else {
            const char* name = lookupITunesAtomName(code);
            if (!name)
                continue;
            key = name;
        }
        addTagValue(tags, key, text);
    }
    // Assigned only once the whole list has been read, so an exception on the way leaves the
    // earlier tags untouched.
    m_tags = std::move(tags);
}

void MP4Source::readChapters()
{
    // The Nero list is also used when a chapter track exists but yields no chapters. Only that
    // path can add an edit window, so buildEditWindows calls this after trying the edit list and
    // iTunSMPB, and before finishEditWindows.
    if (!readChapterTrack())
        readNeroChapters();
}

// A text track that an audio or video track names in its 'chap' reference.
bool MP4Source::readChapterTrack()
{
    MP4Atom* root = m_mp4file.GetRootAtom();
    MP4Track* chapterTrack = nullptr;
    const uint32_t ntracks = m_mp4file.GetNumberOfTracks();
    for (uint32_t i = 0; i < ntracks && !chapterTrack; i++) {
        MP4Track* text = m_mp4file.GetTrackByIndex(i);
        if (strcasecmp(text->GetType(), "text") != 0)
            continue;
        for (uint32_t j = 0; j < ntracks && !chapterTrack; j++) {
            // The reference may sit in any audio or video track, not just the one being decoded.
            // The first text track that is referenced wins and ends both loops.
            MP4Track* media = m_mp4file.GetTrackByIndex(j);
            if (strcasecmp(media->GetType(), "vide") != 0 && strcasecmp(media->GetType(), "soun") != 0)
                continue;
            std::string chap = util::format("moov.trak[%u].%s", unsigned(m_mp4file.FindTrakAtomIndex(media->GetId())),
                                            "tref.chap");
            MP4Property* count = nullptr;
            MP4Property* ids = nullptr;
            if (!root->FindProperty(util::format("%s.%s", chap.c_str(), "entryCount").c_str(), &count) ||
                !root->FindProperty(util::format("%s.%s", chap.c_str(), "entries.trackId").c_str(), &ids) ||
                !isIntegerProperty(count) || !isIntegerProperty(ids))
                continue;
            auto* idColumn = static_cast<MP4IntegerProperty*>(ids);
            // The stored count may disagree with the rows actually present; the smaller of the two
            // keeps GetValue within the column.
            uint64_t n = std::min<uint64_t>(static_cast<MP4IntegerProperty*>(count)->GetValue(), ids->GetCount());
            for (uint64_t k = 0; k < n; k++)
                if (idColumn->GetValue(uint32_t(k)) == text->GetId())
                    chapterTrack = text;
        }
    }
    if (!chapterTrack)
        return false;

    const uint32_t nsamples = chapterTrack->GetNumberOfSamples();
    const double scale = chapterTrack->GetTimeScale();
    std::vector<uint8_t> buffer;
    std::vector<Chapter> chapters;
    uint64_t time = 0;
    uint32_t lastId = 0;
    for (uint32_t i = 0; i < nsamples; i++) {
        uint32_t sampleId = chapterTrack->GetSampleIdFromTime(time, true);
        // A sample of no duration would be found again at the same time: each sample is read
        // once, in order, so a hostile table cannot repeat one for every sample it counts.
        if (sampleId <= lastId)
            sampleId = lastId + 1;
        if (sampleId > nsamples)
            break;
        lastId = sampleId;
        uint64_t start = 0, duration = 0;
        chapterTrack->ReadSample(sampleId, &buffer, &start, &duration);
        const uint8_t* p = buffer.data();
        const size_t size = buffer.size();
        // The end of this sample is the time at which the next one is looked up.
        time = start + duration;
        // A title longer than the sample holds is cut at the sample's end.
        size_t titleLength = size >= 2 ? std::min<size_t>(be16(p), 1023) : 0;
        // With a stated length of 20 in a 12-byte sample, 10 bytes are taken. A sample under two
        // bytes gives an empty title but still becomes a chapter, so its duration is not lost.
        titleLength = std::min<size_t>(titleLength, size >= 2 ? size - 2 : 0);
        std::string title(reinterpret_cast<const char*>(p) + (size >= 2 ? 2 : 0), titleLength);
        // A chapter carries its length in seconds, not its start: 90000 units at a time scale of
        // 1000 become 90.0.
        chapters.push_back({util::utf8ToWideLenient(title), double(duration) * (1.0 / scale)});
    }
    m_chapters = std::move(chapters);
    return !m_chapters.empty();
}

void MP4Source::readNeroChapters()
{
    MP4Atom* chpl = m_mp4file.GetRootAtom()->FindAtom("moov.udta.chpl");
    if (!chpl)
        return;
    MP4Property* countProperty = nullptr;
    MP4Property* tableProperty = nullptr;
    if (!chpl->FindProperty("chpl.chaptercount", &countProperty) || !countProperty ||
        countProperty->GetType() != Integer32Property)
        return;
    const uint32_t count = uint32_t(static_cast<MP4IntegerProperty*>(countProperty)->GetValue());
    // A count of zero must stop here, since count - 1 below would wrap around.
    if (count == 0 || !chpl->FindProperty("chpl.chapters", &tableProperty) || !tableProperty ||
        tableProperty->GetType() != TableProperty)
        return;
    auto* table = static_cast<MP4TableProperty*>(tableProperty);
    if (table->GetNumberOfProperties() < 2)
        return;
    MP4Property* startColumn = table->GetProperty(0);
    MP4Property* titleColumn = table->GetProperty(1);
    // Both casts below depend on these type checks, and the row counts keep every index under
    // count valid in both columns.
    if (startColumn->GetType() != Integer64Property || titleColumn->GetType() != StringProperty ||
        startColumn->GetCount() < count || titleColumn->GetCount() < count)
        return;
    auto* starts = static_cast<MP4IntegerProperty*>(startColumn);
    auto* titles = static_cast<MP4StringProperty*>(titleColumn);
    auto title = [&](uint32_t k) {
        const char* t = titles->GetValue(k);
        return util::utf8ToWideLenient(t ? t : "");
    };

    std::vector<Chapter> chapters;
    // The list stores only starts, in units of 100 ns, so each chapter's length is known once the
    // next start is read: 0 and 600000000 give 60 seconds. The last chapter has no successor and
    // is measured against the movie's end after the loop.
    for (uint32_t k = 1; k < count; k++) {
        int64_t delta = int64_t(starts->GetValue(k) - starts->GetValue(k - 1));
        chapters.push_back({title(k - 1), double(delta) * 1e-7});
    }
    const double movieScale = m_mp4file.GetTimeScale();
    MP4IntegerProperty* durationProperty = m_mp4file.GetDurationProperty();
    // Counted in the movie time scale; the next step converts it to 100 ns units to match the
    // starts. A duration of 300000 at scale 1000 becomes 3000000000.
    const double movieDuration = durationProperty ? double(durationProperty->GetValue()) : 0.0;
    // In floating point: hostile durations and starts are far beyond what 64-bit ticks subtract.
    const double end = movieScale > 0 ? std::floor(movieDuration * 10000000.0 / movieScale + 0.5) : 0.0;
    chapters.push_back({title(count - 1), (end - double(int64_t(starts->GetValue(count - 1)))) * 1e-7});
    m_chapters = std::move(chapters);

    // Without an edit list or iTunSMPB, the first chapter's start marks where the audio begins.
    if (m_edits.empty()) {
        // The added 0.5 makes the truncating cast round to nearest: a start of 480000 at 44100 Hz
        // is 2116.8 frames and becomes 2117.
        double first = m_iasbd.mSampleRate * double(starts->GetValue(0)) * 1e-7 + 0.5;
        // Converting a double outside the range of uint32_t is undefined, so such a start falls
        // back to 0.
        uint32_t start = first > 0 && first < 4294967296.0 ? uint32_t(first) : 0;
        int64_t duration = int64_t(std::min<uint64_t>(track()->GetDurationWithFragments(), INT64_MAX));
        // The window runs from the start to the end of the media, and is empty if the start lies
        // at or past that end. Because it is now present, finishEditWindows does not add its
        // default window over the whole track.
        m_edits.push_back({start, duration > int64_t(start) ? duration - int64_t(start) : 0});
    }
}

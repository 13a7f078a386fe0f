// Chapters in two forms that players read: a disabled QuickTime text track whose samples are the
// titles (referenced from the audio track by tref.chap), and the moov.udta.chpl list of start
// times in 100 ns units with titles.
#include "m4a/MP4SinkBase.h"

#include "core/StringUtils.h"
#include "m4a/MP4Helpers.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4property.h"
#include "mp4kit/mp4property_string.h"
#include "mp4kit/mp4property_table.h"
#include "mp4kit/mp4track.h"

#include <algorithm>
#include <cstring>

using namespace mp4kit::impl;

namespace {

// The longest prefix of at most limit bytes that does not split a UTF-8 sequence.
size_t utf8Prefix(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    size_t n = limit;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

constexpr uint32_t kAudioTrackId = 1;
constexpr size_t kMaxSampleTitle = 1023;
constexpr size_t kMaxListTitle = 255;

} // namespace

void MP4SinkBase::writeChapters()
{
    MP4File& file = m_mp4file;
    const uint32_t movieTimeScale = file.GetTimeScale();
    file.FindTrackIndex(kAudioTrackId);
    const uint32_t mediaTimeScale = file.GetTrack(kAudioTrackId)->GetTimeScale();

    const uint32_t chapterTrack = file.AddTrack("text", mediaTimeScale);
    auto chapterAtom = [&](const char* rest) {
        return mp4help::atomAt(file, file.MakeTrackName(chapterTrack, rest));
    };
    file.InsertChildAtom(chapterAtom("mdia.minf"), "gmhd", 0);
    MP4Atom* stsd = chapterAtom("mdia.minf.stbl.stsd");
    file.AddChildAtom(stsd, "text");
    mp4help::increment(stsd, "stsd.entryCount");
    file.AddChildAtom(chapterAtom("mdia.minf.gmhd"), "text");
    // In movie, preview and poster, not enabled: players list it instead of showing it.
    file.SetIntegerProperty(file.MakeTrackName(chapterTrack, "tkhd.flags"), 14);

    MP4Atom* audioTrak = mp4help::atomAt(file, file.MakeTrackName(kAudioTrackId, nullptr));
    file.AddDescendantAtoms(audioTrak, "tref.chap");
    file.AddTrackReference(file.MakeTrackName(kAudioTrackId, "tref.chap"), chapterTrack);

    // The text track has no edit list; only the list's start times carry the priming.
    double start = movieTimeScale ? double(m_priming) / movieTimeScale : 0.0;
    MP4Atom* root = file.GetRootAtom();
    for (const Chapter& chapter : m_chapters) {
        std::string title = util::wideToUtf8(chapter.title);
        // A start past the end gives a negative duration: it becomes an empty chapter.
        double seconds = std::max(chapter.seconds, 0.0);
        uint64_t duration = uint64_t(seconds * movieTimeScale + 0.5);
        if (chapterTrack == 0)
            throw new Exception("No chapter track given");

        uint8_t sample[1040] = {};
        size_t length = utf8Prefix(title, kMaxSampleTitle);
        sample[0] = uint8_t(length >> 8);
        sample[1] = uint8_t(length);
        std::memcpy(sample + 2, title.data(), length);
        static const uint8_t kEncodingModifier[12] = {0, 0, 0, 12, 'e', 'n', 'c', 'd', 0, 0, 1, 0};
        std::memcpy(sample + 2 + length, kEncodingModifier, sizeof kEncodingModifier);
        file.WriteSample(chapterTrack, sample, uint32_t(length + 14), duration);

        int64_t listStart = int64_t(start * 10000000.0 + 0.5);
        MP4Atom* chpl = root->FindAtom("moov.udta.chpl");
        if (!chpl)
            chpl = file.AddDescendantAtoms(root, "moov.udta.chpl");
        mp4help::increment(chpl, "chpl.chaptercount");
        MP4Property* table = nullptr;
        if (chpl->FindProperty("chpl.chapters", &table) && table->GetType() == TableProperty) {
            auto* chapters = static_cast<MP4TableProperty*>(table);
            if (chapters->GetNumberOfProperties() >= 2) {
                auto* starts = static_cast<MP4Integer64Property*>(chapters->GetProperty(0));
                auto* titles = static_cast<MP4StringProperty*>(chapters->GetProperty(1));
                starts->AddValue(uint64_t(listStart));
                titles->AddValue(title.substr(0, utf8Prefix(title, kMaxListTitle)).c_str());
            }
        }
        start += seconds;
    }
}

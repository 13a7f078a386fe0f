// Building the sources of a parsed cuesheet's tracks: trimmed pieces of the referenced files,
// joined in play order, with the track's tags.
#include "metadata/CueSheet.h"

#include "core/CompositeSource.h"
#include "core/StringUtils.h"
#include "core/TagVocabulary.h"
#include "core/TrimmedSource.h"
#include "input/InputFactory.h"
#include "platform/Files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

namespace {

// The FILE name taken relative to the sheet's folder; an absolute name stands alone.
std::wstring joinToFolder(const std::wstring& folder, const std::wstring& file)
{
    namespace fs = std::filesystem;
    auto join = [&](const std::wstring& name) {
        fs::path joined = fs::path(platform::nativePath(folder)) / fs::path(platform::nativePath(name));
        return joined.lexically_normal();
    };
    fs::path joined = join(file);
    // Sheets written on systems that separate folders with '\' name their files that way.
    if (file.find(L'\\') != std::wstring::npos) {
        std::error_code ec;
        if (!fs::exists(joined, ec)) {
            std::wstring slashed = file;
            std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
            fs::path alternative = join(slashed);
            if (fs::exists(alternative, ec))
                joined = alternative;
        }
    }
    return platform::widePath(joined.string());
}

std::string utf8(const std::wstring& s)
{
    return util::wideToUtf8(s);
}

// The tags of one track: the input's own tags (with the CUE_TRACKnn_ keys of this track
// unwrapped and those of other tracks dropped), overridden by the sheet's and the track's.
TagMap trackTags(const TagMap& inputTags, const CueTrack& track, const CueSheet& sheet)
{
    static const std::regex kTrackKey("^CUE_TRACK(\\d+)_(.*)$");
    TagMap result;
    for (const auto& [key, value] : inputTags) {
        std::smatch match;
        if (!std::regex_match(key, match, kTrackKey)) {
            result[key] = value;
            continue;
        }
        const std::string digits = match[1].str();
        // A number too long for 32 bits names no track.
        if (digits.size() <= 9 && std::stoul(digits) == track.number)
            result[match[2].str()] = value;
    }

    TagMap sheetTags;
    for (const auto& [key, value] : sheet.meta) {
        if (key == L"TITLE") {
            sheetTags["album"] = utf8(value);
        } else if (key == L"PERFORMER") {
            sheetTags["artist"] = utf8(value);
            sheetTags["ALBUM ARTIST"] = utf8(value);
        } else {
            sheetTags[utf8(key)] = utf8(value);
        }
    }
    sheetTags = normalizeTags(sheetTags);
    for (const auto& [key, value] : track.meta)
        sheetTags[key == L"PERFORMER" ? std::string("artist") : utf8(key)] = utf8(value);
    sheetTags["track number"] = util::format("%u/%u", track.number, unsigned(sheet.tracks.size()));
    sheetTags = normalizeTags(sheetTags);

    for (const auto& [key, value] : sheetTags)
        result[key] = value;
    return result;
}

} // namespace

void CueSheet::loadTracks(std::vector<std::shared_ptr<ISeekableSource>>& sources, bool embedded,
                          const std::wstring& folder, const std::vector<uint32_t>& selection)
{
    sources.clear();
    for (const CueTrack& track : tracks) {
        if (!selection.empty() &&
            std::find(selection.begin(), selection.end(), track.number) == selection.end())
            continue;
        auto composite = std::make_shared<CompositeSource>();
        for (const CueSegment& segment : track.segments) {
            if (segment.file == kCueGapFile)
                continue;
            std::wstring path = embedded ? folder : joinToFolder(folder, segment.file);
            std::shared_ptr<ISeekableSource> source = InputFactory::instance().open(path.c_str());
            // CD frames to sample frames, rounded to the nearest; 588 per CD frame at 44100 Hz.
            const double k = source->getSampleFormat().mSampleRate * (1.0 / 75.0);
            const uint64_t first = uint64_t(std::fma(k, double(segment.begin), 0.5));
            uint64_t count = kUnknownLength;
            if (segment.end != kCueToEndOfFile)
                count = uint64_t(std::fma(k, double(segment.end), 0.5)) - first;
            composite->addSource(std::make_shared<TrimmedSource>(source, first, count));
        }
        composite->m_tags = trackTags(composite->getTags(), track, *this);
        sources.push_back(composite);
    }
}

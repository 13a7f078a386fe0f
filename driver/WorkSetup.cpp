/*
 * Turns the files named in the options into chapters, tags and artworks held in Options.
 * loadOptionFiles catches the failure of each file separately and logs it, so one bad file does
 * not stop the others. Text is read with the chosen code page, and chapter text then goes line by
 * line through parseChapterText, which carries the last time read from one line to the next.
 */
#include "driver/WorkSetup.h"

#include "core/Log.h"
#include "core/StringUtils.h"
#include "core/TagVocabulary.h"
#include "core/TextFile.h"
#include "core/Win32.h"
#include "driver/Startup.h"
#include "m4a/MP4Library.h"
#include "metadata/ArtworkResizer.h"
#include "metadata/ChapterEntry.h"

#include <cwchar>
#include <stdexcept>

namespace {

struct ClockTime {
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
};

// "%02d:%02d:%lf": each of the first two fields has at most two digits.
bool scanClockTime(const wchar_t* text, ClockTime& time)
{
    // Parsing into a local keeps the caller's time unchanged when only some fields match;
    // 00:01:02.5 gives 0, 1 and 2.5.
    ClockTime parsed;
    if (std::swscanf(text, L"%02d:%02d:%lf", &parsed.hours, &parsed.minutes, &parsed.seconds) != 3)
        return false;
    time = parsed;
    return true;
}

void warn(const std::exception& e)
{
    Log::instance()->printf(L"WARNING: %s\n", exceptionText(e).c_str());
}

std::vector<char> loadArtwork(const std::wstring& path, uint32_t sizeLimit)
{
    std::shared_ptr<FILE> file = win32::fopen(path, L"rb");
    std::vector<uint8_t> data;
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0)
        data.insert(data.end(), block, block + n);
    // fread returns 0 both at the end and on an error, so ferror is needed to tell a broken read
    // from a complete one.
    if (std::ferror(file.get()))
        util::throwCrtError(util::wideToUtf8(path));
    if (!isKnownArtworkImage(data.data(), data.size()))
        throw std::runtime_error("Unknown artwork image type");
    if (sizeLimit) {
        std::vector<uint8_t> resized = data;
        resizeArtwork(data.data(), data.size(), sizeLimit, resized);
        data.swap(resized);
    }
    return std::vector<char>(data.begin(), data.end());
}

} // namespace

std::vector<Chapter> parseChapterText(const std::wstring& text)
{
    std::vector<Chapter> chapters;
    // Starts at 0:00:00, so a NAME line that comes before any time gives a chapter at zero.
    ClockTime remembered;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(L'\n', begin);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(begin, end - begin);
        begin = end + 1;
        // Files written with CR LF line ends would otherwise carry the CR into every title.
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        if (line.empty() || line[0] == L'#')
            continue;
        if (line.compare(0, 7, L"Chapter") == 0) {
            size_t equals = line.find(L'=');
            std::wstring key = line.substr(0, equals);
            // Without the npos test, npos + 1 would wrap to 0 and make the whole line the value.
            std::wstring value = equals == std::wstring::npos ? L"" : line.substr(equals + 1);
            // The digits in the key are not compared: a NAME line takes the latest time read, and
            // a time that fails to parse leaves the earlier one in force.
            if (key.find(L"NAME") != std::wstring::npos)
                appendChapter(&chapters, value.c_str(), remembered.hours, remembered.minutes, remembered.seconds);
            else
                scanClockTime(value.c_str(), remembered);
            continue;
        }
        if (scanClockTime(line.c_str(), remembered)) {
            size_t gap = line.find_first_of(L"\t ");
            std::wstring title = gap == std::wstring::npos ? L"" : line.substr(gap + 1);
            appendChapter(&chapters, title.c_str(), remembered.hours, remembered.minutes, remembered.seconds);
        }
    }
    return chapters;
}

void loadOptionFiles(Options& options)
{
    if (options.chapter_file) {
        try {
            options.chapters = parseChapterText(util::loadTextFile(options.chapter_file, options.text_codepage));
        } catch (const std::exception& e) {
            warn(e);
        }
    }
    for (const auto& [key, path] : options.tag_files) {
        try {
            // The right side is evaluated first, so a file that fails adds no empty tag and leaves
            // an existing value for the key alone.
            options.tags[key] = util::wideToUtf8(util::loadTextFile(path, options.text_codepage));
        } catch (const std::exception& e) {
            warn(e);
        }
    }
    // An item code that the item table does not know has no writer and would be dropped
    // unseen: the user hears of it once, and of the option that stores any key.
    for (const auto& [code, value] : options.tags) {
        if (lookupITunesAtomName(code))
            continue;
        std::wstring key;
        // Takes the bytes from high to low: 0x74657374 is shown as test.
        for (int shift = 24; shift >= 0; shift -= 8)
            key.push_back(wchar_t((code >> shift) & 0xFF));
        Log::instance()->printf(L"WARNING: --tag %s: not a known item, so it is not stored "
                                L"(--long-tag stores an item under any key)\n",
                                key.c_str());
    }
    for (const std::wstring& path : options.artwork_files) {
        try {
            options.artworks.push_back(loadArtwork(path, options.artwork_size));
        } catch (const std::exception& e) {
            warn(e);
        }
    }
}

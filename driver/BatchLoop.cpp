#include "driver/BatchLoop.h"

#include "core/ChapterClipping.h"
#include "core/CompositeSource.h"
#include "core/ITagParser.h"
#include "core/Interrupt.h"
#include "core/Log.h"
#include "core/NullSource.h"
#include "core/StringUtils.h"
#include "core/TextFile.h"
#include "core/TimeSpec.h"
#include "core/TrimmedSource.h"
#include "core/Win32.h"
#include "driver/EncodeFile.h"
#include "driver/OutputNaming.h"
#include "driver/Playback.h"
#include "driver/TrimWindow.h"
#include "driver/WorkSetup.h"
#include "input/InputFactory.h"
#include "m4a/MP4Library.h"
#include "metadata/CueSheet.h"
#include "metadata/FileNameTemplate.h"
#include "platform/Files.h"
#include "platform/console/FileIdentity.h"
#include "platform/system/Process.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace {

std::wstring fileNamePart(const std::wstring& path)
{
    size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring shownOutputName(const std::wstring& outputName)
{
    return outputName == L"-" ? L"<stdout>" : fileNamePart(outputName);
}

// Releases the inputs and finishes playback on every way out of the batch.
struct BatchCleanup {
    ~BatchCleanup()
    {
        try {
            finishBatch();
        } catch (...) {
        }
    }
};

// The --log file is held (its messages kept in memory) until the inputs are open: then it is
// checked against the files they read and the outputs the tracks will have, and opened. When
// the batch ends before that, it is opened unless an open input is that file.
class HeldLogFile {
public:
    HeldLogFile() = default;
    HeldLogFile(const HeldLogFile&) = delete;
    HeldLogFile& operator=(const HeldLogFile&) = delete;
    ~HeldLogFile()
    {
        Log* log = Log::instance();
        const std::wstring path = log->held_file();
        if (path.empty())
            return;
        auto id = sys::fileIdentity(platform::nativePath(path));
        if (id && sys::isOpenInThisProcess(*id))
            log->drop_held_file();
        else
            log->open_held_file();
    }
    void check(const Options& options, const std::vector<InputTrack>& tracks,
               const std::vector<std::wstring>& inputNames)
    {
        Log* log = Log::instance();
        if (log->held_file().empty())
            return;
        try {
            checkLogFileAgainstTracks(options, tracks, inputNames);
        } catch (...) {
            log->drop_held_file();
            throw;
        }
        log->open_held_file();
    }
};

void encodeTrack(const std::shared_ptr<ISeekableSource>& source, const std::wstring& outputName,
                 const Options& options)
{
    Log::instance()->printf(L"\n%s\n", shownOutputName(outputName).c_str());
    std::shared_ptr<ISeekableSource> trimmed = applyStartEndDelay(source, options);
    trimmed->seekTo(0);
    std::shared_ptr<ISource> input = trimmed;
    encodeFile(input, outputName, options);
}

// A track as the user knows it: the input's name, or a cuesheet or tag-made title without its
// placeholder extension.
std::wstring shownTrackName(const std::wstring& name, const std::vector<std::wstring>& inputNames)
{
    const std::wstring placeholder = L".stub";
    bool isInput = std::find(inputNames.begin(), inputNames.end(), name) != inputNames.end();
    if (!isInput && name.size() > placeholder.size() && name.ends_with(placeholder))
        return name.substr(0, name.size() - placeholder.size());
    return name;
}

bool isCueFileName(const std::wstring& name)
{
    std::wstring leaf = fileNamePart(name);
    size_t dot = leaf.rfind(L'.');
    if (dot == std::wstring::npos)
        return false;
    std::wstring ext = leaf.substr(dot);
    for (wchar_t& c : ext)
        c = std::towlower(c);
    return ext == L".cue";
}

// Track names are extensionless; the placeholder extension keeps a dot in a title from being
// taken for one when the output name replaces the extension.
void addPlaceholderExtensions(std::vector<InputTrack>& tracks, size_t from)
{
    for (size_t i = from; i < tracks.size(); ++i)
        if (!tracks[i].name.empty())
            tracks[i].name += L".stub";
}

// Appends the tracks of one input argument: a cue file's tracks, the tracks of a sheet
// embedded in the input's tags, or the input itself.
void addInput(const std::wstring& name, const Options& options, std::vector<InputTrack>& tracks)
{
    const size_t first = tracks.size();
    if (isCueFileName(name)) {
        size_t slash = name.find_last_of(L'/');
        std::wstring folder = win32::fullPathName(slash == std::wstring::npos ? L"." : name.substr(0, slash + 1));
        std::wstringbuf text(util::loadTextFile(name, int32_t(options.text_codepage)));
        loadCueSheet(options, &text, false, folder, tracks);
        addPlaceholderExtensions(tracks, first);
        return;
    }
    std::shared_ptr<ISeekableSource> source = InputFactory::instance().open(name.c_str());
    auto* parser = dynamic_cast<ITagParser*>(source.get());
    TagMap tags;
    if (parser)
        tags = parser->getTags();
    auto sheet = tags.find("CUESHEET");
    if (sheet != tags.end()) {
        // A sheet that cannot be used leaves the input a single track.
        try {
            std::wstringbuf text(util::utf8ToWide(sheet->second));
            loadCueSheet(options, &text, true, name, tracks);
            addPlaceholderExtensions(tracks, first);
            return;
        } catch (const std::exception&) {
        }
    }
    InputTrack track{name, source};
    if (options.fname_from_tag && parser) {
        std::wstring fromTags = formatFileName(options.fname_format ? options.fname_format : L"${tracknumber}${title& }${title}", tags);
        if (!fromTags.empty())
            track = {fromTags + L".stub", source, true};
    }
    tracks.push_back(track);
}

} // namespace

AudioStreamBasicDescription rawFormatFromSpec(const wchar_t* spec, uint32_t rate, uint32_t channels)
{
    wchar_t type = 0, endian = L'L';
    int bits = 0;
    // "%hc%d%hc": a type letter, a width and an optional byte order; the rest is ignored.
    const wchar_t* p = spec;
    if (!*p)
        throw std::runtime_error("Invalid --raw-format spec");
    type = std::towlower(*p++);
    wchar_t* end = nullptr;
    while (std::iswspace(*p))
        ++p;
    long width = std::wcstol(p, &end, 10);
    if (end == p)
        throw std::runtime_error("Invalid --raw-format spec");
    bits = width > 1000 ? 1000 : width < -1000 ? -1000 : int(width);
    if (*end)
        endian = *end;
    endian = std::towlower(endian);
    if ((type != L'u' && type != L's' && type != L'f') || (endian != L'l' && endian != L'b') || bits <= 0)
        throw std::runtime_error("Invalid --raw-format spec");
    if (type != L'f' && bits > 32)
        throw std::runtime_error("Bits per sample too large");
    if (type == L'f' && bits != 32 && bits != 64)
        throw std::runtime_error("Invalid bits per sample");

    AudioStreamBasicDescription asbd{};
    asbd.mSampleRate = rate;
    asbd.mFormatID = kAudioFormatLinearPCM;
    asbd.mFormatFlags = type == L'u' ? 0u : type == L's' ? uint32_t(kAudioFormatFlagIsSignedInteger) : uint32_t(kAudioFormatFlagIsFloat);
    if (bits % 8 == 0)
        asbd.mFormatFlags |= kAudioFormatFlagIsPacked;
    if (endian == L'b')
        asbd.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    asbd.mBytesPerFrame = ((bits + 7) & ~7) / 8 * channels;
    asbd.mBytesPerPacket = asbd.mBytesPerFrame;
    asbd.mFramesPerPacket = 1;
    asbd.mChannelsPerFrame = channels;
    asbd.mBitsPerChannel = bits;
    return asbd;
}

std::shared_ptr<ISeekableSource> applyStartEndDelay(const std::shared_ptr<ISeekableSource>& input,
                                                    const Options& options)
{
    double rate = input->getSampleFormat().mSampleRate;
    int64_t start = 0, end = 0, delay = 0;
    if (options.start && !util::parseTimeSpec(options.start, &start, rate))
        throw std::runtime_error("Invalid time spec for --start");
    if (options.end && !util::parseTimeSpec(options.end, &end, rate))
        throw std::runtime_error("Invalid time spec for --end");
    if (!options.start && !options.end && !options.delay)
        return input;
    if (options.delay && !util::parseTimeSpec(options.delay, &delay, rate))
        throw std::runtime_error("Invalid time spec for --delay");
    if (delay)
        start = -delay;
    // An end that does not lie after the start would wrap the window's length.
    if (!trimEndIsValid(start, end))
        throw std::runtime_error("--end must come after the start point.");
    if (start < 0) {
        auto composite = std::make_shared<CompositeSource>();
        auto silence = std::make_shared<NullSource>(input->getSampleFormat());
        composite->addSource(std::make_shared<TrimmedSource>(silence, 0, uint64_t(-start)));
        if (end > 0)
            composite->addSource(std::make_shared<TrimmedSource>(input, 0, uint64_t(end)));
        else
            composite->addSource(input);
        // The silence in front lengthens the first chapter; an --end cuts them as a trim does.
        if (auto chapters = dynamic_cast<IChapterParser*>(input.get())) {
            uint64_t length = composite->length();
            double window = length == kUnknownLength ? std::numeric_limits<double>::infinity() : double(length) / rate;
            composite->setChapters(windowChapterDurations(chapters->getChapters(), double(start) / rate, window));
        }
        return composite;
    }
    return std::make_shared<TrimmedSource>(input, uint64_t(start), end ? uint64_t(end - start) : kUnknownLength);
}

void finishBatch()
{
    InputFactory::instance().clearCache();
    finishPlayback();
}

bool runBatch(Options& options, int argc, wchar_t** argv)
{
    silenceMP4Library();
    loadOptionFiles(options);
    if (options.tmpdir)
        platform::setEnvironmentVariable("TMP", util::wideToUtf8(options.tmpdir));
    if (options.sort_args)
        std::sort(argv, argv + argc, [](const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) < 0; });
    installConsoleCtrlHandler();
    AudioStreamBasicDescription rawFormat{};
    if (options.raw)
        rawFormat = rawFormatFromSpec(options.raw_format, options.raw_rate, options.raw_channels);
    InputFactory::instance().configure(rawFormat, options.raw, options.ignorelength, options.verbosity > 1);

    BatchCleanup cleanup;
    std::vector<std::wstring> inputNames(argv, argv + argc);
    std::vector<InputTrack> tracks;
    HeldLogFile heldLog;
    // Every input is opened before the first output is created, so an input that cannot be read
    // stops the batch before anything is written.
    for (const std::wstring& name : inputNames)
        addInput(name, options, tracks);
    heldLog.check(options, tracks, inputNames);

    if (options.concat) {
        if (tracks.empty())
            return true;
        std::wstring outputName = getOutputFileName(tracks.front().name, options, inputNames,
                                                   tracks.front().nameFromTemplate);
        auto composite = std::make_shared<CompositeSource>();
        for (const InputTrack& track : tracks)
            composite->addSourceAsChapter(track.source, L"");
        encodeTrack(composite, outputName, options);
        return true;
    }
    // Two tracks whose outputs land on one file (equal names from different folders, cuesheet
    // titles that repeat) would overwrite each other unnoticed: the later one is refused.
    struct WrittenOutput {
        std::wstring output;
        std::wstring track;
    };
    std::vector<WrittenOutput> written;
    const bool writesFiles = options.output_format != fourcc("peak") && options.output_format != fourcc("play");
    bool allWritten = true;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const InputTrack& track = tracks[i];
        if (g_interrupted.load(std::memory_order_relaxed))
            break;
        std::wstring outputName = getOutputFileName(track.name, options, inputNames, track.nameFromTemplate);
        if (writesFiles) {
            std::wstring shown = util::wformat(L"track %zu (%s)", i + 1, shownTrackName(track.name, inputNames).c_str());
            auto earlier = std::find_if(written.begin(), written.end(), [&](const WrittenOutput& w) {
                return namesSameFile(w.output, outputName);
            });
            if (earlier != written.end()) {
                Log::instance()->printf(L"\nERROR: %s: the output of %s would overwrite the output of %s\n",
                                        outputName.c_str(), shown.c_str(), earlier->track.c_str());
                allWritten = false;
                continue;
            }
            written.push_back({outputName, shown});
        }
        encodeTrack(track.source, outputName, options);
    }
    return allWritten;
}

#include "input/InputFactory.h"

#include "core/Log.h"
#include "core/RawSource.h"
#include "core/StringUtils.h"
#include "core/WaveSource.h"
#include "core/Win32.h"
#include "input/AvisynthSource.h"
#include "input/DecoderModules.h"
#include "input/ExtAFSource.h"
#include "input/FLACSource.h"
#include "input/LibSndfileSource.h"
#include "input/MP4Source.h"
#include "input/TakSource.h"
#include "input/WavpackSource.h"

#include <cwctype>
#include <stdexcept>

namespace {

struct ProbeEntry {
    const char* format;
    InputFactory::Reader reader; // empty while the reader is not part of this build
};

// The probe chain after the WAV reader, in the order the readers are tried. Each later reader
// takes its place here: MP4 first (it reads through the stream and positions it itself), then
// the toolbox's audio-file service, FLAC, WavPack (from the path: it opens the correction file
// too), TAK and libsndfile.
const std::vector<ProbeEntry>& probeChain()
{
    static const std::vector<ProbeEntry> chain{
        {"MP4", [](const std::shared_ptr<FILE>& f, const std::wstring& path) {
             return std::make_shared<MP4Source>(f, path);
         }},
        {"toolbox audio file",
         [](const std::shared_ptr<FILE>& f, const std::wstring& path) { return std::make_shared<ExtAFSource>(f, path); }},
        {"FLAC", [](const std::shared_ptr<FILE>& f, const std::wstring& path) {
             return std::make_shared<FLACSource>(f, path);
         }},
        {"WavPack", [](const std::shared_ptr<FILE>&, const std::wstring& path) {
             return std::make_shared<WavpackSource>(path);
         }},
        {"TAK", [](const std::shared_ptr<FILE>& f, const std::wstring&) {
             return std::make_shared<TakSource>(f);
         }},
        {"libsndfile", [](const std::shared_ptr<FILE>& f, const std::wstring& path) {
             return std::make_shared<LibSndfileSource>(f, path);
         }},
    };
    return chain;
}

// Builds the source of an AviSynth script; empty while that reader is not part of this build.
const InputFactory::Reader& scriptReader()
{
    static const InputFactory::Reader reader = [](const std::shared_ptr<FILE>&, const std::wstring& path) {
        return std::make_shared<AvisynthSource>(path);
    };
    return reader;
}

std::wstring extensionOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"/\\");
    const size_t name = slash == std::wstring::npos ? 0 : slash + 1;
    const size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || dot < name)
        return {};
    return path.substr(dot);
}

void rewind(const std::shared_ptr<FILE>& file)
{
    util::seekDescriptor(util::fileDescriptor(file.get()), 0, SEEK_SET);
}

// The refusal names the input as it was given, as the error of a missing file does: in a batch
// it tells which input failed.
std::string notAvailableText(const std::wstring& path)
{
    return util::wideToUtf8(path) + ": Not available input file format";
}

// The refusal of the whole reader chain. A TAK file refused for want of the TAK library says
// where the library was looked for.
std::runtime_error notAvailable(const std::wstring& path, const std::wstring& extension)
{
    std::string text = notAvailableText(path);
    std::string missing;
    for (const ProbeEntry& entry : probeChain())
        if (!entry.reader)
            missing += std::string(missing.empty() ? "" : ", ") + entry.format;
    if (!missing.empty())
        text += " (readers not yet supported in this build: " + missing + ")";
    if (extension == L".tak") {
        std::string reason = TakModule::instance().unavailableReason();
        if (!reason.empty())
            text += "; " + reason;
    }
    return std::runtime_error(text);
}

// The rates the pipeline takes: whole hertz at least (a tiny rate makes the resampler's output,
// and the time it takes, unbounded), at most what a WAV header can hold, which is also the widest
// field any input format stores its rate in. NaN and infinities fail the comparisons.
void refuseAbsurdSampleRate(const std::wstring& path, ISeekableSource& source)
{
    constexpr double kLowest = 1.0, kHighest = 4294967295.0;
    const double rate = source.getSampleFormat().mSampleRate;
    if (!(rate >= kLowest && rate <= kHighest))
        throw std::runtime_error(util::wideToUtf8(path) + util::format(": sample rate out of range: %g Hz", rate));
}

} // namespace

InputFactory& InputFactory::instance()
{
    static InputFactory factory;
    return factory;
}

void InputFactory::configure(const AudioStreamBasicDescription& rawFormat, bool raw, bool ignoreLength, bool verbose)
{
    m_raw_format = rawFormat;
    m_raw = raw;
    m_ignore_length = ignoreLength;
    m_verbose = verbose;
}

std::shared_ptr<ISeekableSource> InputFactory::tryReader(const char* name, const Reader& reader,
                                                         const std::shared_ptr<FILE>& file,
                                                         const std::wstring& path)
{
    // A refusal is no error while another reader may follow; undo what it read.
    try {
        return reader(file, path);
    } catch (const std::exception& e) {
        m_refusals.emplace_back(name, e.what());
    } catch (...) {
        m_refusals.emplace_back(name, "declined without a reason");
    }
    rewind(file);
    return nullptr;
}

void InputFactory::refuse(std::runtime_error error)
{
    if (m_verbose)
        for (const auto& [reader, reason] : m_refusals)
            Log::instance()->printf(L"%hs reader: %s\n", reader.c_str(), util::utf8ToWideLenient(reason).c_str());
    m_refusals.clear();
    throw error;
}

std::shared_ptr<ISeekableSource> InputFactory::open(const wchar_t* path)
{
    const std::wstring key(path);
    if (auto it = m_cache.find(key); it != m_cache.end())
        return it->second;
    // Every source's format passes here before any stage is built on it.
    std::shared_ptr<ISeekableSource> src = openUncached(key);
    try {
        refuseAbsurdSampleRate(key, *src);
    } catch (...) {
        m_cache.erase(key);
        throw;
    }
    return src;
}

std::shared_ptr<ISeekableSource> InputFactory::openUncached(const std::wstring& key)
{

    std::wstring ext = extensionOf(key);
    std::shared_ptr<FILE> file = win32::fopen(key, L"rb");

    if (m_raw) {
        auto src = std::make_shared<RawSource>(file, m_raw_format);
        m_cache[key] = src;
        return src;
    }

    for (wchar_t& c : ext)
        c = wchar_t(std::towlower(wint_t(c)));
    if (ext == L".avs") {
        // Scripts are evaluated anew on every open and never cached; the file opened above
        // only proved that the script exists and is readable.
        if (!scriptReader())
            throw std::runtime_error("AviSynth scripts are not yet supported in this build");
        auto src = scriptReader()(file, key);
        if (!src)
            throw std::runtime_error(notAvailableText(key));
        return src;
    }

    m_refusals.clear();
    const bool ignoreLength = m_ignore_length;
    auto wave = tryReader(
        "WAV", [ignoreLength](const std::shared_ptr<FILE>& f, const std::wstring& path) {
            return std::make_shared<WaveSource>(f, ignoreLength, path);
        },
        file, key);
    if (wave) {
        m_refusals.clear();
        m_cache[key] = wave;
        return wave;
    }

    // The other readers probe by seeking back and forth: pipes and devices can only be WAV.
    if (!win32::isDiskFile(util::fileDescriptor(file.get())))
        refuse(std::runtime_error(notAvailableText(key)));

    for (const ProbeEntry& entry : probeChain()) {
        if (!entry.reader)
            continue;
        if (auto src = tryReader(entry.format, entry.reader, file, key)) {
            m_refusals.clear();
            m_cache[key] = src;
            return src;
        }
    }
    refuse(notAvailable(key, ext));
}

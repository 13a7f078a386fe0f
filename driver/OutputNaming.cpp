/*
 * Works out where each track's output goes and refuses names that would destroy a file still
 * needed. Two files are compared by identity, so links and different spellings of one file match;
 * resolved paths are compared only when neither file has an identity. An output name is built in
 * outputFileName, and getOutputFileName adds the check against the log. The log itself is checked
 * twice: checkLogFileName looks at the names on the command line before the log is opened, and
 * checkLogFileAgainstTracks looks at open files and per-track outputs once the tracks are known.
 */
#include "driver/OutputNaming.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "core/StringUtils.h"
#include "core/Win32.h"
#include "platform/Files.h"
#include "platform/console/FileIdentity.h"

namespace {

// The file-name part starts after the last '/'; its extension at its last '.'.
size_t fileNameStart(const std::wstring& path)
{
    size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? 0 : slash + 1;
}

// A dot inside a folder name does not count: in "a.b/song" the last dot is at 1 but the file part
// starts at 4, so the result is the full length, 8. Callers can therefore cut or insert at this
// index whether or not there is an extension.
size_t extensionStart(const std::wstring& path)
{
    size_t start = fileNameStart(path);
    size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos || dot < start ? path.size() : dot;
}

// Standard input has no identity, so an empty result means "nothing to compare with", and callers
// must test for it before using the value.
std::optional<sys::FileIdentity> identityOf(const std::wstring& name)
{
    if (name == L"-")
        return std::nullopt;
    return sys::fileIdentity(platform::nativePath(name));
}

// Declared ahead because both getOutputFileName and checkLogFileAgainstTracks use it before its
// definition in the second unnamed namespace block below.
std::wstring outputFileName(const std::wstring& name, const Options& options,
                            const std::vector<std::wstring>& otherInputs, bool keepFolders);

void refuseLogFile(const std::wstring& output, const Options& options)
{
    if (options.log_file && namesSameFile(output, options.log_file))
        throw std::runtime_error(util::wideToUtf8(output) + ": the output would overwrite the log file");
}

// The folders of a template-made name as a relative path ending in '/': the components that
// could point elsewhere (empty, "." and "..") are left out.
std::wstring keptFolders(const std::wstring& folders)
{
    // Traced example: "../a//b/" gives the parts "..", "a", "" and "b", of which "a/b/" is kept.
    // Last folders without a closing '/' still get one.
    std::wstring kept;
    size_t start = 0;
    while (start < folders.size()) {
        size_t slash = folders.find(L'/', start);
        if (slash == std::wstring::npos)
            slash = folders.size();
        std::wstring part = folders.substr(start, slash - start);
        if (!part.empty() && part != L"." && part != L"..")
            kept += part + L"/";
        start = slash + 1;
    }
    return kept;
}

}  // namespace

void checkLogFileName(const Options& options, const std::vector<std::wstring>& inputs)
{
    if (!options.log_file)
        return;
    const std::wstring log = options.log_file;
    // Runs before the log is opened, since opening truncates it and the input's content would
    // already be gone. An input of "-" never matches.
    for (const auto& input : inputs)
        if (namesSameFile(log, input))
            throw std::runtime_error(util::wideToUtf8(log) + ": the log file would overwrite an input");
    // Only an explicit output name can be tested here; names derived from tracks are left to
    // checkLogFileAgainstTracks.
    if (options.output_filename && namesSameFile(log, options.output_filename))
        throw std::runtime_error(util::wideToUtf8(log) + ": the log file would overwrite the output");
    // The other files the command line names: some are read only after the log is open (the
    // matrix file, the artwork), the gain logs are written.
    struct NamedFile {
        std::wstring name;
        const char* option;
    };
    std::vector<NamedFile> named;
    if (options.chapter_file)
        named.push_back({options.chapter_file, "--chapter"});
    if (options.matrix_file)
        named.push_back({options.matrix_file, "--matrix-file"});
    for (const auto& artwork : options.artwork_files)
        named.push_back({artwork, "--artwork"});
    // The key only selects which option the error message blames; the file is compared in the same
    // way for either.
    for (const auto& [key, file] : options.tag_files)
        named.push_back({file, key == fourcc("\xA9lyr") ? "--lyrics" : "--tag-from-file"});
    for (const DrcParams& drc : options.drc_params)
        if (drc.stat_file)
            named.push_back({drc.stat_file, "--drc"});
    for (const NamedFile& file : named)
        if (namesSameFile(log, file.name))
            throw std::runtime_error(util::wideToUtf8(log) + ": the log file would overwrite the file of " +
                                     file.option);
}

// Files that do not exist yet have no identity; their spellings are compared once made absolute
// and with the links of the existing part resolved.
bool namesSameFile(const std::wstring& a, const std::wstring& b)
{
    if (a == L"-" || b == L"-")
        return false;
    // With two identities the answer is exact. With just one, the other name has no file behind
    // it, so they cannot be the same file.
    auto idA = identityOf(a), idB = identityOf(b);
    if (idA && idB)
        return *idA == *idB;
    if (idA || idB)
        return false;
    // The path is made absolute first because weakly_canonical can leave a relative path relative
    // when no part of it exists. That way "new.log" and "./new.log" compare equal before either is
    // created. A failure gives an empty path, which the caller treats as no match.
    auto resolved = [](const std::wstring& name) {
        std::error_code error;
        auto path = std::filesystem::absolute(platform::nativePath(name), error);
        if (!error)
            path = std::filesystem::weakly_canonical(path, error);
        return error ? std::filesystem::path() : path;
    };
    auto pathA = resolved(a);
    return !pathA.empty() && pathA == resolved(b);
}

bool namesNonRegularFile(const std::wstring& name)
{
    if (name == L"-")
        return false;
    // The error_code overload keeps a missing or unreadable path from throwing; both count as
    // false. Links are followed, so a link to a pipe counts as a pipe.
    std::error_code error;
    auto status = std::filesystem::status(platform::nativePath(name), error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

std::wstring outputExtension(const Options& o)
{
    const uint32_t f = o.output_format;
    const bool aac = f == fourcc("aac ") || f == fourcc("aach");
    // The container is tested before the codec: with caf set, even ALAC or AAC gets ".caf". AAC
    // reaches the last test only when adts is set.
    if (o.caf)
        return L".caf";
    if ((aac && !o.adts) || f == fourcc("alac"))
        return L".m4a";
    if (f == fourcc("lpcm"))
        return L".wav";
    if (f == fourcc("play") || f == fourcc("peak"))
        return L"";
    if (aac)
        return L".aac";
    return L"";
}

std::wstring getOutputFileName(const std::wstring& name, const Options& options,
                               const std::vector<std::wstring>& otherInputs, bool keepFolders)
{
    std::wstring output = outputFileName(name, options, otherInputs, keepFolders);
    refuseLogFile(output, options);
    return output;
}

void checkLogFileAgainstTracks(const Options& options, const std::vector<InputTrack>& tracks,
                               const std::vector<std::wstring>& inputNames)
{
    if (!options.log_file)
        return;
    const std::wstring log = options.log_file;
    // Catches files the inputs opened themselves, which never appear among the input names. A log
    // that does not exist yet has no identity and skips this test.
    if (auto id = identityOf(log); id && sys::isOpenInThisProcess(*id))
        throw std::runtime_error(util::wideToUtf8(log) + ": the log file would overwrite an input");
    for (const InputTrack& track : tracks) {
        std::wstring output;
        // Calls outputFileName rather than getOutputFileName, whose own log refusal would be
        // swallowed by the catch along with the other naming errors.
        try {
            output = outputFileName(track.name, options, inputNames, track.nameFromTemplate);
        } catch (const std::exception&) {
            continue; // reported when the track's turn comes
        }
        if (namesSameFile(log, output))
            throw std::runtime_error(util::wideToUtf8(log) + ": the log file would overwrite the output " +
                                     util::wideToUtf8(output));
        if (options.concat)
            break;
    }
}

namespace {

std::wstring outputFileName(const std::wstring& name, const Options& options,
                            const std::vector<std::wstring>& otherInputs, bool keepFolders)
{
    if (options.output_filename) {
        std::wstring output = options.output_filename;
        // A missing output file cannot be an input, so the comparison is skipped. Inside, out
        // holds a value, so an input without identity never equals it.
        if (auto out = identityOf(output)) {
            bool isInput = out == identityOf(name);
            for (const auto& other : otherInputs)
                isInput = isInput || out == identityOf(other);
            if (isInput)
                throw std::runtime_error(util::wideToUtf8(output) + ": the output would overwrite an input");
        }
        return output;
    }
    const std::wstring ext = outputExtension(options);
    if (name == L"-")
        return L"stdin" + ext;

    // For "in/song.wav" with an ".m4a" extension the leaf becomes "song.m4a", and with no output
    // folder the result is "./song.m4a".
    std::wstring leaf = name.substr(fileNameStart(name));
    leaf.erase(extensionStart(leaf));
    std::wstring subfolders = keepFolders ? keptFolders(name.substr(0, fileNameStart(name))) : L"";
    leaf += ext;
    // Without an extension a leaf such as ".." would name a folder instead of a file.
    if (leaf.empty() || leaf == L"." || leaf == L"..")
        leaf.insert(0, L"_");
    const wchar_t* folder = options.output_directory ? options.output_directory : L".";
    std::wstring joined = util::wformat(L"%s/%s%s", folder, subfolders.c_str(), leaf.c_str());

    // Never one of the inputs: compare the files themselves, not their spellings.
    std::vector<sys::FileIdentity> inputs;
    if (auto id = identityOf(name))
        inputs.push_back(*id);
    for (const auto& other : otherInputs)
        if (auto id = identityOf(other))
            inputs.push_back(*id);
    // Each clash puts "_" before the extension: "./song.m4a", "./song_.m4a", "./song__.m4a". An
    // existing file that is not an input is accepted as it is. After 64 rejected candidates the
    // search gives up and throws.
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto out = identityOf(joined);
        if (!out || std::find(inputs.begin(), inputs.end(), *out) == inputs.end())
            return joined;
        const size_t dot = extensionStart(joined);
        joined = joined.substr(0, dot) + util::wformat(L"_%s", joined.substr(dot).c_str());
    }
    throw std::runtime_error(util::wideToUtf8(joined) + ": no output name that differs from the inputs");
}

}  // namespace

// "out/song.m4a" gives "out/song.stat.txt".
std::wstring statFileName(const std::wstring& outputName)
{
    return outputName.substr(0, extensionStart(outputName)) + L".stat.txt";
}

// With "%g" the value keeps six significant digits and no trailing zeros: 128.50 is written as
// "128.5".
void writeStatLine(FILE* file, double bitrate)
{
    std::string line = util::format("%g\n", bitrate);
    std::fwrite(line.data(), 1, line.size(), file);
}

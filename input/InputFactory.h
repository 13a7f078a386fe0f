// Turns an input path into a seekable source: tries the readers in a fixed order, keeps the first
// that accepts the file, and caches every source by path until the batch ends.
#pragma once

#include "core/ISource.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class InputFactory {
public:
    static InputFactory& instance();

    // Throws std::runtime_error when the file cannot be opened, no reader accepts it or its
    // sample rate is not a finite rate from 1 Hz to 4294967295 Hz (the error names the file);
    // never returns an empty pointer. A path opened before returns the cached object as it was left.
    std::shared_ptr<ISeekableSource> open(const wchar_t* path);

    // Headerless PCM in rawFormat for every input opened from now on when raw is true, and the
    // WAV reader's ignore-length switch. Set by the batch loop before it opens the inputs.
    // With verbose, a file that no reader accepts is explained in the log: one line per reader
    // with the reason it gave for declining.
    void configure(const AudioStreamBasicDescription& rawFormat, bool raw, bool ignoreLength, bool verbose = false);
    // Releases every source opened so far (their files close with the last reference); the
    // batch loop calls it when the batch ends.
    void clearCache() { m_cache.clear(); }
    size_t cachedSources() const { return m_cache.size(); }

    // A reader of the probe chain: builds its source over the open file (positioned at 0) or
    // throws to refuse it. Readers that open the file themselves use the path.
    using Reader = std::function<std::shared_ptr<ISeekableSource>(
        const std::shared_ptr<FILE>& file, const std::wstring& path)>;

private:
    InputFactory() = default;

    AudioStreamBasicDescription m_raw_format{};
    bool m_raw = false;
    bool m_ignore_length = false;
    bool m_verbose = false;
    // Keys are the paths exactly as given (case-sensitive, not normalised).
    std::map<std::wstring, std::shared_ptr<ISeekableSource>> m_cache;

    // open without the cache lookup and the rate check; caches what it opens.
    std::shared_ptr<ISeekableSource> openUncached(const std::wstring& key);
    // A declined file leaves the reader's name and reason in m_refusals.
    std::shared_ptr<ISeekableSource> tryReader(const char* name, const Reader& reader,
                                               const std::shared_ptr<FILE>& file,
                                               const std::wstring& path);
    [[noreturn]] void refuse(std::runtime_error error);

    std::vector<std::pair<std::string, std::string>> m_refusals;
};

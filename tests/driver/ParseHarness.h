#pragma once
// Runs Options::parse over a command line given as words, capturing what it prints.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Options.h"

struct ParseRun {
    bool ok = false;
    std::string err;                  // standard error, UTF-8
    std::string out;                  // standard output, UTF-8
    std::vector<std::wstring> inputs; // the words left as input names
    std::vector<std::wstring> argv;   // the whole argument vector after parsing
    std::unique_ptr<Options> options;
    // Text fields point into this storage.
    std::vector<std::vector<wchar_t>> storage;
};

inline ParseRun runParse(const std::vector<std::wstring>& words, bool stdoutIsDisk = true)
{
    ParseRun run;
    run.options = std::make_unique<Options>();
    run.storage.reserve(words.size() + 1);
    run.storage.emplace_back(std::vector<wchar_t>{L'l', L'o', L'r', L'v', 0});
    for (const auto& w : words) {
        std::vector<wchar_t> chars(w.begin(), w.end());
        chars.push_back(0);
        run.storage.push_back(std::move(chars));
    }
    std::vector<wchar_t*> argvWords;
    for (auto& s : run.storage)
        argvWords.push_back(s.data());
    argvWords.push_back(nullptr);

    Options::stdoutIsDiskFile = [stdoutIsDisk] { return stdoutIsDisk; };
    int argc = int(argvWords.size()) - 1;
    wchar_t** argv = argvWords.data();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    run.ok = Options::parse(*run.options, argc, argv);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    if (run.ok)
        for (int i = 0; i < argc; ++i)
            run.inputs.emplace_back(argv[i]);
    for (size_t i = 0; i + 1 < argvWords.size(); ++i)
        run.argv.emplace_back(argvWords[i]);
    return run;
}

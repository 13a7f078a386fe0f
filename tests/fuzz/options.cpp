// The command line: the option scanner (grouping, abbreviations, reordering) and the conversion
// and checks of every option's value. Input: NUL-separated words after the program name.
#include "core/Options.h"
#include "core/StringUtils.h"

#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::wstring> words = {L"lorv"};
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (size_t begin = 0; begin <= input.size() && words.size() < 64;) {
        size_t end = input.find('\0', begin);
        if (end == std::string::npos)
            end = input.size();
        words.push_back(util::utf8ToWideLenient(input.substr(begin, end - begin)));
        begin = end + 1;
    }
    std::vector<wchar_t*> argv;
    for (std::wstring& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = int(words.size());
    wchar_t** args = argv.data();
    Options options;
    try {
        Options::parse(options, argc, args);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

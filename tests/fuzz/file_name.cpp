// Output names built from tags. Input: the template, then NUL-separated "key=value" tags.
#include "core/StringUtils.h"
#include "metadata/FileNameTemplate.h"

#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t end = input.find('\0');
    const std::wstring format = util::utf8ToWideLenient(input.substr(0, end));
    TagMap tags;
    // With no NUL in the input, end is npos and the loop is skipped, so the template runs with an
    // empty tag map.
    while (end != std::string::npos) {
        const size_t begin = end + 1;
        end = input.find('\0', begin);
        const std::string field = input.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        const size_t equals = field.find('=');
        // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c". A field without '='
        // is dropped.
        if (equals != std::string::npos)
            tags[field.substr(0, equals)] = field.substr(equals + 1);
    }
    try {
        formatFileName(format, tags);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

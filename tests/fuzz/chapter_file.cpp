// Chapter files: text decoding, then the time lines and ChapterNN pairs.
#include "driver/WorkSetup.h"
#include "tests/fuzz/TextInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<std::wstring> text = fuzz::loadText(data, size);
    if (!text)
        return 0;
    try {
        parseChapterText(*text);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

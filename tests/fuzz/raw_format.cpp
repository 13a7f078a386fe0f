// The --raw-format argument and headerless PCM in the format it gives. Input: the argument's text
// up to the first newline, one byte of channel count, then the sample bytes.
#include "core/RawSource.h"
#include "core/StringUtils.h"
#include "driver/BatchLoop.h"
#include "tests/fuzz/FuzzInput.h"

#include <algorithm>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* newline = std::find(data, data + size, uint8_t('\n'));
    if (newline + 1 >= data + size)
        return 0;
    const std::wstring spec = util::utf8ToWideLenient(std::string(data, newline));
    const uint32_t channels = newline[1];
    const uint8_t* samples = newline + 2;
    try {
        const AudioStreamBasicDescription format = rawFormatFromSpec(spec.c_str(), 44100, channels);
        auto fp = fuzz::memoryFile(samples, size_t(data + size - samples));
        if (!fp)
            return 0;
        RawSource source(fp, format);
        fuzz::drain(source);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

// WavPack through the run-time WavPack library: blocks, the stored RIFF header, APE items.
#include "input/WavpackSource.h"
#include "tests/fuzz/FuzzInput.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto fp = fuzz::memoryFile(data, size);
    if (!fp)
        return 0;
    try {
        WavpackSource source(fuzz::pathOf(fp.get()));
        source.getTags();
        fuzz::drain(source);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

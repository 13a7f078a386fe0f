// Native and Ogg FLAC through the run-time FLAC library: metadata blocks, Vorbis comments, the
// channel mask, pictures and frames.
#include "input/FLACSource.h"
#include "tests/fuzz/FuzzInput.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto fp = fuzz::memoryFile(data, size);
    if (!fp)
        return 0;
    try {
        FLACSource source(fp);
        source.getTags();
        fuzz::drain(source);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

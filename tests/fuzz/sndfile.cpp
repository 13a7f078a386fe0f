// The formats left to the run-time libsndfile (AIFF, CAF, W64, Ogg and the rest): the library's
// parse, and our reading of its channel map, CAF info chunks, Ogg comments and AIFF ID3 chunks.
#include "input/LibSndfileSource.h"
#include "tests/fuzz/FuzzInput.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto fp = fuzz::memoryFile(data, size);
    if (!fp)
        return 0;
    try {
        LibSndfileSource source(fp);
        source.getTags();
        fuzz::drain(source);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

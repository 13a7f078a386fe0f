// TAK through the TAK source and the build's TAK decoder library: the stream header and its
// metadata, frames, seeking by frame number, the APE tag.
#include "input/TakSource.h"
#include "tests/fuzz/FuzzInput.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TakModule module({LORV_BUILD_DIR "/libtak_deco_lib.so"});
    auto fp = fuzz::memoryFile(data, size);
    if (!fp)
        return 0;
    try {
        TakSource source(fp, module);
        source.getTags();
        fuzz::drain(source);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

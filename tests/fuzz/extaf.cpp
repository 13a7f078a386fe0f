// Files the toolbox's audio-file service opens (CAF, AIFF, ADTS, MPEG audio), read as the
// encoder reads them: probe, tags, decoding to the end and seeking.
#include "input/ExtAFSource.h"
#include "platform/system/LibrarySearchPath.h"
#include "tests/fuzz/FuzzInput.h"

#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::setLibrarySearchPath({LORV_BUILD_DIR "/QTfiles"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto fp = fuzz::memoryFile(data, size);
    if (!fp)
        return 0;
    try {
        ExtAFSource source(fp);
        source.getTags();
        fuzz::drain(source);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

// The MP4 reader: atoms, sample tables, the item list, chapters (text track and list), edit
// windows, and decoding of the audio track through the toolbox.
#include "input/MP4Source.h"
#include "mp4kit/mp4log.h"
#include "platform/system/LibrarySearchPath.h"
#include "tests/fuzz/FuzzInput.h"

#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platform::setLibrarySearchPath({LORV_BUILD_DIR "/QTfiles"});
    mp4kit::impl::log.setVerbosity(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto fp = fuzz::memoryFile(data, size);
    if (!fp)
        return 0;
    try {
        MP4Source source(fp);
        source.getTags();
        source.getChapters();
        fuzz::drain(source);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

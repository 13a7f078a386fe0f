// AIFF and AIFF-C: chunk walk, the extended-precision rate, compression types and ID3 chunks.
#include "tests/fuzz/ToolboxFileInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::parseContainer(toolbox::files::parseAiff, data, size);
    return 0;
}

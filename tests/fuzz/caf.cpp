// CAF: chunk walk, description, cookie, layout, packet table and info chunk.
#include "tests/fuzz/ToolboxFileInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::parseContainer(toolbox::files::parseCaf, data, size);
    return 0;
}

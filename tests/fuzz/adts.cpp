// ADTS: frame sync, headers and the packet list.
#include "tests/fuzz/ToolboxFileInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::parseContainer(toolbox::files::parseAdts, data, size);
    return 0;
}

// MPEG audio layers I-III: ID3v2 skipping, frame sync, Xing/Info and LAME headers.
#include "tests/fuzz/ToolboxFileInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::parseContainer(toolbox::files::parseMpegAudio, data, size);
    return 0;
}

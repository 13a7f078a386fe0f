// RIFF/WAVE and RF64: header, chunk walk, format and sample reading, with the data size
// trusted and ignored.
#include "core/WaveSource.h"
#include "tests/fuzz/FuzzInput.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool ignoreLength : {false, true}) {
        auto fp = fuzz::memoryFile(data, size);
        if (!fp)
            return 0;
        try {
            WaveSource source(fp, ignoreLength);
            fuzz::drain(source);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}

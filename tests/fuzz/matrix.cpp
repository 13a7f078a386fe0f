// Mixing-matrix files: rows of real and imaginary coefficients.
#include "dsp/MatrixFile.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The const_cast only suits fmemopen's signature: a stream opened "rb" does not write to data.
    // The unique_ptr closes it even if parseMatrix throws.
    std::unique_ptr<FILE, int (*)(FILE*)> fp(fmemopen(const_cast<uint8_t*>(data), size, "rb"), std::fclose);
    if (!fp)
        return 0;
    try {
        parseMatrix(fp.get());
    } catch (const std::runtime_error&) {
    }
    return 0;
}

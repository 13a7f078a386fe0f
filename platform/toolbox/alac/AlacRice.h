// The codec's adaptive Rice coder: the parameter follows a running history of magnitudes, and
// runs of zero residuals are coded as a length once the history has decayed.
#pragma once

#include "platform/toolbox/alac/AlacBits.h"

#include <cstdint>

namespace alac {

struct RiceParams {
    uint32_t historyMult;  // pb × pbFactor / 4
    uint32_t initialHistory;  // mb
    uint32_t kLimit;  // kb
    unsigned sampleBits;  // bits of a verbatim (escaped) value
};

void riceEncode(BitWriter& out, const int32_t* residuals, uint32_t count, const RiceParams& params);

// False on malformed data (a zero run past the end of the block). Overruns of the buffer are
// left to the caller to detect through BitReader::overrun().
bool riceDecode(BitReader& in, int32_t* residuals, uint32_t count, const RiceParams& params);

} // namespace alac

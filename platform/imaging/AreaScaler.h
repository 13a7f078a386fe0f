// Area-averaging resampling: every output pixel is the mean of the input area it covers, each
// input pixel weighted by the share of it that lies inside. Shrinking this way keeps detail
// without aliasing; enlarging repeats pixels with a blend at their edges.
#pragma once

#include "platform/imaging/Image.h"

namespace platform::imaging {

// A new image of width x height (both at least 1) with the channels of source.
Image scaleImageArea(const Image& source, uint32_t width, uint32_t height);

} // namespace platform::imaging

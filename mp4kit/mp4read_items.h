#pragma once
// Reading a file's metadata items ('moov.udta.meta.ilst') into a flat list.

#include "mp4kit/mp4itmf_list.h"

namespace mp4kit::impl {

class MP4File;

// A new list, empty when the file has no items; release it with MP4ItmfItemListFree.
MP4ItmfItemList_s* MP4ItmfReadItemList(MP4File& file);

} // namespace mp4kit::impl

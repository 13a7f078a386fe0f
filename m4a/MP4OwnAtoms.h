// Boxes of the M4A writer that the MP4 library has no class for. They are built directly by the
// sinks, never by the library's factory.
#pragma once

#include "mp4kit/mp4atom.h"

#include <cstdint>

// The ALAC decoder configuration inside the "alac" sample entry: version, flags and the
// 24-byte ALACSpecificConfig.
class MP4AlacAtom : public mp4kit::impl::MP4Atom {
public:
    MP4AlacAtom(mp4kit::impl::MP4File& file, const uint8_t config[24]);
};

// A channel layout: version, flags, then layout tag, channel bitmap and description count.
class MP4ChanAtom : public mp4kit::impl::MP4Atom {
public:
    MP4ChanAtom(mp4kit::impl::MP4File& file, const uint8_t layout[12]);
};

// Sample-to-group table: grouping type, entry count, rows {sampleCount, groupDescriptionIndex}.
class MP4SbgpAtom : public mp4kit::impl::MP4Atom {
public:
    explicit MP4SbgpAtom(mp4kit::impl::MP4File& file);
};

// Sample group description (version 1): grouping type, default length, entry count, rows
// {rollDistance} as 16-bit values.
class MP4SgpdAtom : public mp4kit::impl::MP4Atom {
public:
    explicit MP4SgpdAtom(mp4kit::impl::MP4File& file);
};

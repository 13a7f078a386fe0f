// What an output that keeps cover images and chapters (the M4A sinks) offers to the tag transfer,
// beside its ITagStore side. Found on a sink by dynamic_cast.
#pragma once

#include "core/Chapter.h"

#include <cstdint>
#include <vector>

class IArtworkChapterStore {
public:
    virtual ~IArtworkChapterStore() = default;
    // Appends a copy of the image; images are stored in the order added.
    virtual void addArtwork(const std::vector<uint8_t>& image) = 0;
    // Replaces the chapter list (titles with durations in seconds).
    virtual void setChapters(const std::vector<Chapter>& chapters) = 0;
};

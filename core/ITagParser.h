// Optional second bases of sources that carry tags or chapters; found by dynamic_cast.
#pragma once

#include "core/Chapter.h"
#include "core/TagMap.h"

#include <vector>

class ITagParser {
public:
    virtual ~ITagParser() = default;
    virtual const TagMap& getTags() = 0;
};

class IChapterParser {
public:
    virtual ~IChapterParser() = default;
    // Chapters in play order, seconds holding each chapter's duration; may be empty.
    virtual const std::vector<Chapter>& getChapters() = 0;
};

#include "metadata/ChapterEntry.h"

#include <stdexcept>

void appendChapter(std::vector<Chapter>* chapters, const wchar_t* title, int32_t hours,
                   int32_t minutes, double seconds)
{
    // In 64 bits: no hour count of a text file can overflow the sum.
    const double start = double((int64_t(hours) * 60 + minutes) * 60) + seconds;
    if (chapters->empty() && start != 0)
        throw std::runtime_error("Non zero timestamp on the first chapter entry is not allowed");
    if (!chapters->empty() && !(start > chapters->back().seconds))
        throw std::runtime_error("Chapter timestamps is required to be strictly increasing");
    chapters->push_back({title ? title : L"", start});
}

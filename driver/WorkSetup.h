// The files that options name, read once when the work begins: the chapter file, the files
// of --tag-from-file and --lyrics, and the artwork files. A file that fails is a warning.
#pragma once

#include "core/Chapter.h"
#include "core/Options.h"

#include <string>
#include <vector>

// The chapters of a chapter file's text (start times). Lines are comments ("#..."), time lines
// ("hh:mm:ss.sss title") or "ChapterNN=hh:mm:ss.sss" / "ChapterNNNAME=title" pairs; anything
// else is ignored. Throws when the times do not start at zero or do not increase.
std::vector<Chapter> parseChapterText(const std::wstring& text);

// Loads options.chapter_file, the tag files and the artwork files into options.
void loadOptionFiles(Options& options);

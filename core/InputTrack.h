#pragma once
// One track of a batch: the name it was given by (for a cuesheet track, the sheet's name) and
// its opened source.

#include "core/ISource.h"

#include <memory>
#include <string>

struct InputTrack {
    std::wstring name;
    std::shared_ptr<ISeekableSource> source;
    // The name was made from a file-name template: its folders are kept below the output folder.
    bool nameFromTemplate = false;
};

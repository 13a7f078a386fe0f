// The process-wide list of folders in which run-time libraries are looked for. Start-up fills it
// (the toolbox folder beside the program, the install folders of the registry); the loader
// searches these folders in order, then the program's own folder, then the library folder of the
// install the program runs from (<prefix>/lib/lorv), then the system loader's default search. Only absolute folders count: the current directory is never searched, also not
// through an empty or relative entry.
#pragma once

#include <string>
#include <vector>

namespace platform {

void setLibrarySearchPath(const std::vector<std::string>& folders);
// Puts a folder in front of the path, so it is searched before every folder added earlier.
void prependLibrarySearchFolder(const std::string& folder);
std::vector<std::string> librarySearchPath();

// The folders that are searched, in order: the search path's absolute entries, the program's
// folder, then the install's library folder (each folder once, without a trailing '/').
std::vector<std::string> librarySearchFolders();

} // namespace platform

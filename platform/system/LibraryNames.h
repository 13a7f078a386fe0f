// The file names under which the run-time libraries exist on this system.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The Linux file names, in the order to try, for a library name as the program spells it
// ("libFLAC.dll" -> libFLAC.so.12, libFLAC.so.8, libFLAC.so). The table's names compare without
// regard to ASCII case. A name the table does not know is returned as it stands, so a Linux
// file name can be given directly.
std::vector<std::string> linuxLibraryNames(const std::string& name);

} // namespace platform

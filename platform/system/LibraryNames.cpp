/*
 * Translates library names by a linear search through a fixed table. loadModule tries the returned
 * names in their order within each folder, so a versioned name placed before the plain ".so" name
 * is preferred there.
 */
#include "platform/system/LibraryNames.h"

#include <strings.h>

namespace platform {

namespace {

struct NameMapping {
    const char* programName;
    std::vector<std::string> fileNames;
};

const std::vector<NameMapping>& nameTable()
{
    // Built on the first call and kept until exit, so the returned reference stays valid; C++
    // makes this initialisation safe between threads.
    static const std::vector<NameMapping> table = {
        {"CoreAudioToolbox.dll", {"libCoreAudioToolbox.so"}},
        {"libvantra.dll", {"libvantra.so"}},
        {"libsoxr64.dll", {"libsoxr.so.0", "libsoxr.so"}},
        {"libsoxr.dll", {"libsoxr.so.0", "libsoxr.so"}},
        {"sndfile.dll", {"libsndfile.so.1", "libsndfile.so"}},
        {"libsndfile.dll", {"libsndfile.so.1", "libsndfile.so"}},
        {"libsndfile-1.dll", {"libsndfile.so.1", "libsndfile.so"}},
        {"libFLAC_dynamic.dll", {"libFLAC.so.12", "libFLAC.so.8", "libFLAC.so"}},
        {"libFLAC.dll", {"libFLAC.so.12", "libFLAC.so.8", "libFLAC.so"}},
        {"libFLAC-8.dll", {"libFLAC.so.12", "libFLAC.so.8", "libFLAC.so"}},
        {"wavpackdll.dll", {"libwavpack.so.1", "libwavpack.so"}},
        {"libwavpack-1.dll", {"libwavpack.so.1", "libwavpack.so"}},
        {"tak_deco_lib.dll", {"libtak_deco_lib.so"}},
        {"avisynth.dll", {"libavisynth.so"}},
    };
    return table;
}

} // namespace

std::vector<std::string> linuxLibraryNames(const std::string& name)
{
    for (const NameMapping& entry : nameTable())
        if (::strcasecmp(entry.programName, name.c_str()) == 0)
            return entry.fileNames;
    // The result thus holds at least one name, even for a library the table lacks.
    return {name};
}

} // namespace platform

// The --check listing. Each library is bound the way its feature binds it, by the names in the
// order its feature tries them, and a library that does not load prints nothing.
#include "core/Log.h"
#include "driver/Listings.h"
#include "platform/system/Module.h"

#include <vector>

namespace {

using VersionText = const char* (*)();

// The libraries stay loaded until the process ends: their texts live inside them, and a
// library unloaded while static destructors run would strand what it allocated.
void keepLoaded(const platform::ModuleHandle& module)
{
    static auto* kept = new std::vector<platform::ModuleHandle>;
    kept->push_back(module);
}

// Loads the first of names that exports entry and returns its text; null when none does.
const char* versionFrom(std::initializer_list<const char*> names, const char* entry)
{
    VersionText function = nullptr;
    platform::ModuleHandle module = platform::loadFirstModule(names, [&](const platform::ModuleHandle& dl) {
        platform::EntryPoints(dl).required(function, entry);
    });
    if (!module)
        return nullptr;
    keepLoaded(module);
    return function();
}

void listFlac()
{
    const char* const* versionString = nullptr;
    platform::ModuleHandle module = platform::loadFirstModule(
        {"libFLAC_dynamic.dll", "libFLAC.dll", "libFLAC-8.dll"}, [&](const platform::ModuleHandle& dl) {
            platform::EntryPoints(dl).required(versionString, "FLAC__VERSION_STRING");
        });
    if (!module)
        return;
    keepLoaded(module);
    if (*versionString)
        Log::instance()->printf(L"libFLAC %hs\n", *versionString);
}

void listTak()
{
    using GetVersion = int (*)(int*, int*);
    GetVersion getVersion = nullptr;
    platform::ModuleHandle module = platform::loadFirstModule({"tak_deco_lib.dll"}, [&](const platform::ModuleHandle& dl) {
        platform::EntryPoints entries(dl);
        entries.required(getVersion, "tak_GetLibraryVersion");
        void* other = nullptr;
        for (const char* name : {"tak_SSD_Create_FromStream", "tak_SSD_Destroy", "tak_SSD_GetStreamInfo",
                                 "tak_SSD_Seek", "tak_SSD_ReadAudio", "tak_SSD_GetReadPos"})
            entries.required(other, name);
    });
    if (!module)
        return;
    keepLoaded(module);
    int version = 0, compatible = 0;
    getVersion(&version, &compatible);
    bool isCompatible = version > 131841 && compatible < 131843;
    Log::instance()->printf(L"tak_deco_lib %u.%u.%u %hs\n", unsigned(version >> 16), unsigned((version >> 8) & 0xff),
                            unsigned(version & 0xff), isCompatible ? "compatible" : "incompatible");
}

} // namespace

void listLibraries()
{
    Log* log = Log::instance();
    if (const char* text = versionFrom({"libvantra.dll"}, "vantra_fir_version_string"))
        log->printf(L"libvantra %hs\n", text);
    if (const char* text = versionFrom({"libsoxr64.dll", "libsoxr.dll"}, "soxr_version"))
        log->printf(L"%hs\n", text);
    if (const char* text = versionFrom({"sndfile.dll", "libsndfile.dll", "libsndfile-1.dll"}, "sf_version_string"))
        log->printf(L"%hs\n", text);
    listFlac();
    if (const char* text = versionFrom({"wavpackdll.dll", "libwavpack-1.dll"}, "WavpackGetLibraryVersionString"))
        log->printf(L"wavpackdll %hs\n", text);
    listTak();
}

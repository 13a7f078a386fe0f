// The --check listing. Each library is bound the way its feature binds it, by the names in the
// order its feature tries them, and a library that does not load prints nothing.
#include "core/Log.h"
#include "driver/Listings.h"
#include "input/DecoderModules.h"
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

} // namespace

void listLibraries()
{
    Log* log = Log::instance();
    if (const char* text = versionFrom({"libvantra.dll"}, "vantra_fir_version_string"))
        log->printf(L"libvantra %hs\n", text);
    if (const char* text = versionFrom({"libsoxr64.dll", "libsoxr.dll"}, "soxr_version"))
        log->printf(L"%hs\n", text);
    if (LibSndfileModule& sndfile = LibSndfileModule::instance(); sndfile.loaded())
        log->printf(L"%hs\n", sndfile.version_string());
    if (FLACModule& flac = FLACModule::instance(); flac.loaded() && flac.VERSION_STRING)
        log->printf(L"libFLAC %hs\n", flac.VERSION_STRING);
    if (WavpackModule& wavpack = WavpackModule::instance(); wavpack.loaded())
        log->printf(L"wavpackdll %hs\n", wavpack.GetLibraryVersionString());
    if (TakModule& tak = TakModule::instance(); tak.loaded()) {
        int32_t version = 0, oldest = 0;
        tak.GetLibraryVersion(&version, &oldest);
        log->printf(L"tak_deco_lib %u.%u.%u %hs\n", unsigned(version >> 16), unsigned((version >> 8) & 0xff),
                    unsigned(version & 0xff), tak.compatible ? "compatible" : "incompatible");
    }
}

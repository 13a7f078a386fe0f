/*
 * Loads the FIR library on the first instance() call and fills the function pointers through bind,
 * which load passes to the loader as a callback.
 */
#include "dsp/VantraModule.h"

VantraModule& VantraModule::instance()
{
    // The result of load is dropped here, so callers must test loaded() before using a pointer.
    static VantraModule module = [] {
        VantraModule m;
        m.load("libvantra.dll");
        return m;
    }();
    return module;
}

bool VantraModule::load(const char* name)
{
    m_dl = platform::loadFirstModule({name}, [this](const platform::ModuleHandle& dl) { bind(dl); });
    return loaded();
}

void VantraModule::bind(const platform::ModuleHandle& dl)
{
    platform::EntryPoints entries(dl);
    entries.required(fir_version_string, "vantra_fir_version_string");
    entries.required(fir_create, "vantra_fir_create");
    entries.required(fir_close, "vantra_fir_close");
    entries.required(fir_process, "vantra_fir_process");
    entries.required(fir_process_ni, "vantra_fir_process_ni");
    entries.required(design_lpf, "vantra_design_lpf");
    entries.required(free, "vantra_free");
}

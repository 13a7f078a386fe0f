#include "dsp/SoxrModule.h"

SoxrModule& SoxrModule::instance()
{
    // Never destroyed: the library stays mapped until the process ends, since unloading it
    // during exit would strand what its own initialisation allocated.
    static SoxrModule& module = *[] {
        auto* m = new SoxrModule;
        m->m_dl = platform::loadFirstModule({"libsoxr64.dll", "libsoxr.dll"},
                                            [m](const platform::ModuleHandle& dl) { m->bind(dl); });
        return m;
    }();
    return module;
}

bool SoxrModule::load(const char* name)
{
    m_dl = platform::loadFirstModule({name}, [this](const platform::ModuleHandle& dl) { bind(dl); });
    return loaded();
}

void SoxrModule::bind(const platform::ModuleHandle& dl)
{
    platform::EntryPoints entries(dl);
    entries.required(version, "soxr_version");
    entries.required(create, "soxr_create");
    entries.required(engine, "soxr_engine");
    entries.required(set_input_fn, "soxr_set_input_fn");
    entries.required(output, "soxr_output");
    entries.required(delete_, "soxr_delete");
    entries.required(quality_spec, "soxr_quality_spec");
    entries.required(runtime_spec, "soxr_runtime_spec");
    entries.required(io_spec, "soxr_io_spec");
}

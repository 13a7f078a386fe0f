// The FIR library, bound at run time: one process-wide binding, empty when the library is not
// installed (the lowpass and the matrix mixer are then switched off).
#pragma once

#include "platform/system/Module.h"
#include "platform/vantra/vantra.h"

class VantraModule {
public:
    static VantraModule& instance();

    bool loaded() const { return m_dl != nullptr; }
    // Loads one library by name or absolute path and binds every entry point; false (and the
    // module empty) when it does not load or lacks one.
    bool load(const char* name);

    platform::ModuleHandle m_dl;
    decltype(&::vantra_fir_version_string) fir_version_string = nullptr;
    decltype(&::vantra_fir_create) fir_create = nullptr;
    decltype(&::vantra_fir_close) fir_close = nullptr;
    decltype(&::vantra_fir_process) fir_process = nullptr;
    decltype(&::vantra_fir_process_ni) fir_process_ni = nullptr;
    decltype(&::vantra_design_lpf) design_lpf = nullptr;
    decltype(&::vantra_free) free = nullptr;

private:
    void bind(const platform::ModuleHandle& dl);
};

// The resampling library, bound at run time: one process-wide binding, empty when the library
// is not installed (the chain then falls back to the toolbox resampler).
#pragma once

#include "platform/system/Module.h"

#include <soxr.h>

class SoxrModule {
public:
    static SoxrModule& instance();

    bool loaded() const { return m_dl != nullptr; }
    // Loads one library by name or absolute path and binds every entry point; false (and the
    // module empty) when it does not load or lacks one.
    bool load(const char* name);

    platform::ModuleHandle m_dl;
    decltype(&::soxr_version) version = nullptr;
    decltype(&::soxr_create) create = nullptr;
    decltype(&::soxr_engine) engine = nullptr;
    decltype(&::soxr_set_input_fn) set_input_fn = nullptr;
    decltype(&::soxr_output) output = nullptr;
    decltype(&::soxr_delete) delete_ = nullptr;
    decltype(&::soxr_quality_spec) quality_spec = nullptr;
    decltype(&::soxr_runtime_spec) runtime_spec = nullptr;
    decltype(&::soxr_io_spec) io_spec = nullptr;

private:
    void bind(const platform::ModuleHandle& dl);
};

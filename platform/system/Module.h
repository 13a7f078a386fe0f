// The one loader of run-time libraries. A library is asked for by the name the program uses
// ("sndfile.dll"); the loader tries each of its Linux file names (LibraryNames.h) in every folder
// of the search path (LibrarySearchPath.h), then each name through the system loader's default
// search. The current directory is never searched.
//
// A module object binds one library: it keeps the ModuleHandle (empty = not loaded) and one
// pointer per entry point. The usual shape:
//
//     m_dl = platform::loadFirstModule({"libFLAC_dynamic.dll", "libFLAC.dll"},
//         [&](const platform::ModuleHandle& dl) {
//             platform::EntryPoints entries(dl);
//             entries.required(stream_decoder_new, "FLAC__stream_decoder_new");
//             entries.optional(seek_64, "Example_seek_64");
//         });
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// A loaded library; the library is released when the last copy goes.
using ModuleHandle = std::shared_ptr<void>;

// Loads a library by the program's name for it (or by an absolute path). Returns an empty handle
// when no file loads; error, when given, then receives the reason (the system loader's text).
ModuleHandle loadModule(const std::string& name, std::string* error = nullptr);

// The address of an exported function or variable; null when the library does not export it.
void* moduleSymbol(const ModuleHandle& module, const char* name);

// The file the library was loaded from.
std::string moduleFilePath(const ModuleHandle& module);

// Thrown by EntryPoints::required for an entry point the library lacks.
class MissingEntryPoint : public std::runtime_error {
public:
    explicit MissingEntryPoint(const std::string& name)
        : std::runtime_error("missing entry point " + name) {}
};

// Looks up entry points into typed members.
class EntryPoints {
public:
    explicit EntryPoints(const ModuleHandle& module) : m_module(module) {}

    // Stores the address; throws MissingEntryPoint when it is absent.
    template <typename Pointer>
    void required(Pointer& entry, const char* name) const
    {
        void* address = moduleSymbol(m_module, name);
        entry = reinterpret_cast<Pointer>(address);
        if (!address)
            throw MissingEntryPoint(name);
    }
    // Stores the address, null when it is absent.
    template <typename Pointer>
    void optional(Pointer& entry, const char* name) const
    {
        entry = reinterpret_cast<Pointer>(moduleSymbol(m_module, name));
    }

private:
    const ModuleHandle& m_module;
};

// Tries the names in order: loads each and runs bind on it. When bind throws
// MissingEntryPoint, that library is released and the next name is tried. Returns the handle
// of the first library that loads and binds, or an empty handle.
ModuleHandle loadFirstModule(std::initializer_list<const char*> names,
                             const std::function<void(const ModuleHandle&)>& bind);

} // namespace platform

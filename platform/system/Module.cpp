#include "platform/system/Module.h"

#include "platform/system/LibraryNames.h"
#include "platform/system/LibrarySearchPath.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace platform {

namespace {

ModuleHandle openLibrary(const std::string& file, std::string& error)
{
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        error = text ? text : file + ": cannot be loaded";
        return {};
    }
    return ModuleHandle(handle, [](void* h) { ::dlclose(h); });
}

} // namespace

ModuleHandle loadModule(const std::string& name, std::string* error)
{
    std::string reason;
    ModuleHandle module;
    if (name.find('/') != std::string::npos) {
        // A path is loaded as it stands, but only an absolute one: a relative path would be
        // resolved against the current directory.
        if (name[0] == '/')
            module = openLibrary(name, reason);
        else
            reason = name + ": a library path must be absolute";
    } else {
        const std::vector<std::string> files = linuxLibraryNames(name);
        std::string firstFailure; // a file that exists but does not load says the most
        for (const std::string& folder : librarySearchFolders()) {
            for (const std::string& file : files) {
                std::string path = folder + "/" + file;
                if (::access(path.c_str(), F_OK) != 0)
                    continue;
                if ((module = openLibrary(path, reason)))
                    return module;
                if (firstFailure.empty())
                    firstFailure = reason;
            }
        }
        // The system loader's own search; a bare name never makes it look in the current
        // directory.
        for (const std::string& file : files)
            if ((module = openLibrary(file, reason)))
                return module;
        if (!firstFailure.empty())
            reason = firstFailure;
    }
    if (!module && error)
        *error = reason;
    return module;
}

void* moduleSymbol(const ModuleHandle& module, const char* name)
{
    if (!module)
        return nullptr;
    ::dlerror();
    return ::dlsym(module.get(), name);
}

std::string moduleFilePath(const ModuleHandle& module)
{
    struct link_map* map = nullptr;
    if (!module || ::dlinfo(module.get(), RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return {};
    return map->l_name;
}

ModuleHandle loadFirstModule(std::initializer_list<const char*> names,
                             const std::function<void(const ModuleHandle&)>& bind)
{
    for (const char* name : names) {
        ModuleHandle module = loadModule(name);
        if (!module)
            continue;
        try {
            bind(module);
            return module;
        } catch (const MissingEntryPoint&) {
            // Released here; the next name may offer every entry point.
        }
    }
    return {};
}

} // namespace platform

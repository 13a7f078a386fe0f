/*
 * Gets a library's version in two separate steps. The first copies the exported blob out of the
 * loaded module into a string, bounded by the symbol table's size where that is known. The second
 * searches those bytes for a signature and formats the numbers behind it, so it needs no module.
 */
#include "platform/system/VersionResource.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace platform {

namespace {

// Size of the exported object at address, from the library's symbol table; 0 when unknown.
size_t exportedObjectSize(void* address)
{
    Dl_info info;
    ElfW(Sym)* symbol = nullptr;
    // RTLD_DL_SYMENT makes dladdr1 hand back the ELF symbol entry, which carries the object's
    // size.
    if (!::dladdr1(address, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) || !symbol)
        return 0;
    return size_t(symbol->st_size);
}

uint32_t readLittleEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

bool readVersionResource(const ModuleHandle& module, std::string& data)
{
    data.clear();
    void* blob = moduleSymbol(module, kVersionResourceSymbol);
    if (!blob)
        return false;
    size_t objectSize = exportedObjectSize(blob);
    size_t size = objectSize;
    // Without a size symbol the object's own size stands. With both, the smaller wins: 500
    // declared for a 400-byte object copies 400.
    if (void* sizeSymbol = moduleSymbol(module, kVersionResourceSizeSymbol)) {
        uint32_t declared;
        std::memcpy(&declared, sizeSymbol, sizeof declared);
        // Never read past the exported object when its extent is known.
        size = objectSize ? std::min<size_t>(declared, objectSize) : declared;
    }
    if (size == 0)
        return false;
    data.assign(static_cast<const char*>(blob), size);
    return true;
}

std::string fileVersionFromResource(const std::string& data)
{
    static const char signature[] = {'\xBD', '\x04', '\xEF', '\xFE'};
    size_t at = data.find(std::string(signature, 4));
    // The last field read ends at byte 15 from the signature, hence 16.
    if (at == std::string::npos || data.size() - at < 16)
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
    // Each half holds two numbers, upper one first: bytes 02 00 01 00 read as 0x00010002 and print
    // as 1.2.
    uint32_t high = readLittleEndian32(p + 8);
    uint32_t low = readLittleEndian32(p + 12);
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
    return text;
}

} // namespace platform

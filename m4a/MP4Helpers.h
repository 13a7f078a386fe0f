// Small operations on the atom tree that the writers repeat.
#pragma once

#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4property.h"

#include <cstdint>
#include <string>

namespace mp4kit::impl {
class MP4BytesProperty;
}

namespace mp4help {

// The property at path below atom (path starts with the atom's own type); throws the
// library's "no such property - " error when absent.
mp4kit::impl::MP4Property* property(mp4kit::impl::MP4Atom* atom, const char* path);
mp4kit::impl::MP4IntegerProperty* integer(mp4kit::impl::MP4Atom* atom, const char* path);

// Stores value in an integer property, also when the library keeps it read-only (the entry
// counts of tables).
void forceValue(mp4kit::impl::MP4IntegerProperty* p, uint64_t value, uint32_t index = 0);
// Adds delta to the integer property at path below atom.
void increment(mp4kit::impl::MP4Atom* atom, const char* path, uint64_t delta = 1);

// The atom at a path from the root; throws "no such atom - " path when absent.
mp4kit::impl::MP4Atom* atomAt(mp4kit::impl::MP4File& file, const char* path);

} // namespace mp4help

namespace util {

// The data atom of item name ("moov.udta.meta.ilst.<name>.data"), created with the given type
// code (and the item list's handler marked "appl") when missing; null when it cannot be made.
mp4kit::impl::MP4Atom* findOrCreateIlstData(mp4kit::impl::MP4File& file, const char* name, uint8_t typeCode);

// 0 when the property's first value has exactly the bytes of value.
int compareBytesProperty(mp4kit::impl::MP4BytesProperty* property, const std::string& value);

} // namespace util

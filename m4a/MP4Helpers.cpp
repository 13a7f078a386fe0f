/*
 * Looks up atoms and properties by path and changes integer values, throwing a heap-allocated
 * Exception by pointer when a path does not resolve, so that callers need no null checks.
 */
#include "m4a/MP4Helpers.h"

#include "mp4kit/mp4exception.h"

#include <string>

namespace mp4help {

using namespace mp4kit::impl;

MP4Property* property(MP4Atom* atom, const char* path)
{
    MP4Property* p = nullptr;
    if (!atom || !atom->FindProperty(path, &p) || !p)
        throw new Exception(std::string("no such property - ") + path);
    return p;
}

MP4IntegerProperty* integer(MP4Atom* atom, const char* path)
{
    MP4Property* p = property(atom, path);
    // Relies on the enumeration placing the integer types up to Integer6432Property, which makes
    // the cast below valid.
    if (p->GetType() > Integer6432Property)
        throw new Exception(std::string("type mismatch - property ") + path);
    return static_cast<MP4IntegerProperty*>(p);
}

void forceValue(MP4IntegerProperty* p, uint64_t value, uint32_t index)
{
    bool readOnly = p->IsReadOnly();
    p->SetReadOnly(false);
    p->SetValue(value, index);
    p->SetReadOnly(readOnly);
}

void increment(MP4Atom* atom, const char* path, uint64_t delta)
{
    MP4IntegerProperty* p = integer(atom, path);
    forceValue(p, p->GetValue() + delta);
}

MP4Atom* atomAt(MP4File& file, const char* path)
{
    MP4Atom* root = file.GetRootAtom();
    MP4Atom* atom = (root && path) ? root->FindAtom(path) : nullptr;
    if (!atom)
        throw new Exception(std::string("no such atom - ") + (path ? path : "(null)"));
    return atom;
}

} // namespace mp4help

#pragma once
// What a property or descriptor knows of the atom that holds it. Properties keep a reference to
// their atom only to name the file and the atom in their messages; the atom class implements
// this interface.

namespace mp4kit::impl {

class MP4File;

class MP4PropertyOwner {
public:
    virtual ~MP4PropertyOwner() = default;

    virtual MP4File& GetOwnerFile() = 0;                    // the file the atom belongs to
    virtual const char* GetOwnerType() const = 0;           // four-character type, "" for the root
    virtual MP4PropertyOwner* GetOwnerParent() const = 0;   // the enclosing atom, null at the root
};

} // namespace mp4kit::impl

#pragma once
// Base of the MPEG-4 systems descriptors: a tag, a length, and fields read within that length.
// A descriptor class declares its fields in its constructor; Mutate adjusts which optional
// fields are present once the leading fields are known.

#include "mp4kit/mp4array.h"
#include "mp4kit/mp4property.h"

#include <cstdint>

namespace mp4kit::impl {

class MP4File;

class MP4Descriptor {
public:
    // A tag of 0 takes the tag found in the file when the descriptor is read.
    explicit MP4Descriptor(MP4PropertyOwner& parentAtom, uint8_t tag = 0)
        : m_parentAtom(parentAtom), m_tag(tag)
    {
    }
    virtual ~MP4Descriptor();
    MP4Descriptor(const MP4Descriptor&) = delete;
    MP4Descriptor& operator=(const MP4Descriptor&) = delete;

    virtual void Generate();
    virtual void Read(MP4File& file);
    virtual void Write(MP4File& file);
    virtual void Dump(uint8_t indent, bool dumpImplicits);
    virtual void Mutate() {}

    uint8_t GetTag() const { return m_tag; }
    void SetTag(uint8_t tag) { m_tag = tag; }
    uint64_t GetStart() const { return m_start; }
    uint32_t GetSize() const { return m_size; }
    MP4PropertyOwner& GetParentAtom() { return m_parentAtom; }

    // Appends a field; the descriptor owns it.
    void AddProperty(MP4Property* pProperty);
    uint32_t GetNumberOfProperties() { return m_pProperties.Size(); }
    MP4Property* GetProperty(uint32_t index) { return m_pProperties[index]; }
    // Offers name to each field in order; the first that matches decides.
    bool FindProperty(const char* name, MP4Property** ppProperty, uint32_t* pIndex = nullptr);

    // The two halves of reading, for classes that replace Read.
    void ReadDescriptor(MP4File& file);
    void ReadProperties(MP4File& file, uint32_t startIndex = 0, uint32_t count = 0xFFFFFFFF);

protected:
    const char* FileName();
    // The field of the given name, for Mutate; a missing one fails "assert failure: (pProperty)".
    MP4Property* FindField(const char* name);
    void SetFieldsImplicit(uint32_t first, uint32_t last, bool implicit);

    MP4PropertyOwner& m_parentAtom;
    uint8_t m_tag;
    uint64_t m_start = 0;
    uint32_t m_size = 0;
    MP4PropertyArray m_pProperties;
    uint32_t m_readMutatePoint = 0;
};

} // namespace mp4kit::impl

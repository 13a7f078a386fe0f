#pragma once
// A run of descriptors whose tags lie in a range: the elementary stream descriptor of 'esds',
// the object descriptor of 'iods', and the descriptors nested inside other descriptors.

#include "mp4kit/mp4array.h"
#include "mp4kit/mp4property.h"

namespace mp4kit::impl {

class MP4Descriptor;

class MP4DescriptorProperty : public MP4Property {
public:
    // name may be null or empty: an atom holds its single descriptor property unnamed.
    MP4DescriptorProperty(MP4PropertyOwner& parentAtom, const char* name, uint8_t tagsStart,
                          uint8_t tagsEnd, bool mandatory, bool onlyOne);
    ~MP4DescriptorProperty() override;

    MP4PropertyType GetType() override { return DescriptorProperty; }
    uint32_t GetCount() override { return m_pDescriptors.Size(); }
    void SetCount(uint32_t count) override;
    void Generate() override;
    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
    void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) override;
    bool FindProperty(const char* name, MP4Property** ppProperty, uint32_t* pIndex = nullptr) override;

    // The descriptor class of a tag, or null for a tag no class takes.
    virtual MP4Descriptor* CreateDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);

    // Creates a descriptor of a tag in the range and appends it; the caller generates or reads it.
    MP4Descriptor* AddDescriptor(uint8_t tag);
    MP4Descriptor* GetDescriptor(uint32_t index) { return m_pDescriptors[index]; }

    // Bytes, counted from where reading begins, after which no further descriptor is read.
    void SetSizeLimit(uint64_t limit) { m_sizeLimit = limit; }
    void SetTags(uint8_t tagsStart, uint8_t tagsEnd = 0)
    {
        m_tagsStart = tagsStart;
        m_tagsEnd = tagsEnd ? tagsEnd : tagsStart;
    }

protected:
    uint8_t m_tagsStart;
    uint8_t m_tagsEnd;
    uint64_t m_sizeLimit = 0;
    bool m_mandatory;
    bool m_onlyOne;
    MP4DescriptorArray m_pDescriptors;
};

// The qualifiers of a QoS descriptor: never refuses a tag.
class MP4QosQualifierProperty : public MP4DescriptorProperty {
public:
    using MP4DescriptorProperty::MP4DescriptorProperty;
    MP4Descriptor* CreateDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag) override;
};

} // namespace mp4kit::impl

#pragma once
// The MPEG-4 systems descriptor classes: each declares its fields in file order, the values a
// new one gets, and the rules that switch optional fields on and off.

#include "mp4kit/mp4descriptor.h"

namespace mp4kit::impl {

// Supplementary content id (0x08), IPI pointer (0x09), IPMP pointer (0x0A), ES id inc (0x0E),
// ES id ref (0x0F), extension profile level (0x13).
class MP4BaseDescriptor : public MP4Descriptor {
public:
    MP4BaseDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
};

// A few leading fields and one bytes field that takes the rest of the payload:
// decoder-specific information (0x05), IPMP (0x0B), registration (0x0D), user private (0x80-0xFE).
class MP4BytesDescriptor : public MP4Descriptor {
public:
    MP4BytesDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
    void Read(MP4File& file) override;

private:
    uint32_t m_size_offset = 0; // bytes taken by the fields before the bytes field
    uint32_t m_bytes_index = 0; // which field is the bytes field
};

class MP4ODescriptor : public MP4Descriptor {
public:
    MP4ODescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
    void Generate() override;
    void Mutate() override;
};

class MP4IODescriptor : public MP4Descriptor {
public:
    MP4IODescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
    void Generate() override;
    void Mutate() override;
};

class MP4ESDescriptor : public MP4Descriptor {
public:
    explicit MP4ESDescriptor(MP4PropertyOwner& parentAtom);
    void Mutate() override;
};

class MP4DecConfigDescriptor : public MP4Descriptor {
public:
    explicit MP4DecConfigDescriptor(MP4PropertyOwner& parentAtom);
    void Generate() override;
};

class MP4SLConfigDescriptor : public MP4Descriptor {
public:
    explicit MP4SLConfigDescriptor(MP4PropertyOwner& parentAtom);
    void Generate() override;
    void Read(MP4File& file) override;
    void Mutate() override;
};

class MP4ContentIdDescriptor : public MP4Descriptor {
public:
    explicit MP4ContentIdDescriptor(MP4PropertyOwner& parentAtom);
    void Read(MP4File& file) override;
    void Mutate() override;
};

// QoS descriptor (0x0C) and, with their tags, the QoS qualifiers.
class MP4QosDescriptorBase : public MP4Descriptor {
public:
    MP4QosDescriptorBase(MP4PropertyOwner& parentAtom, uint8_t tag);
};

class MP4UnknownQosQualifier : public MP4Descriptor {
public:
    MP4UnknownQosQualifier(MP4PropertyOwner& parentAtom, uint8_t tag);
    void Read(MP4File& file) override;
};

// Object content information descriptors (0x40-0x5F).
class MP4ContentClassDescriptor : public MP4Descriptor {
public:
    MP4ContentClassDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
    void Read(MP4File& file) override;
};

class MP4KeywordDescriptor : public MP4Descriptor {
public:
    MP4KeywordDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
    void Mutate() override;
};

class MP4RatingDescriptor : public MP4Descriptor {
public:
    MP4RatingDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
    void Read(MP4File& file) override;
};

class MP4LanguageDescriptor : public MP4Descriptor {
public:
    MP4LanguageDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
};

class MP4ShortTextDescriptor : public MP4Descriptor {
public:
    MP4ShortTextDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
    void Mutate() override;
};

class MP4ExpandedTextDescriptor : public MP4Descriptor {
public:
    MP4ExpandedTextDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
    void Mutate() override;
};

class MP4CreatorDescriptor : public MP4Descriptor {
public:
    MP4CreatorDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
};

class MP4CreationDescriptor : public MP4Descriptor {
public:
    MP4CreationDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
};

class MP4SmpteCameraDescriptor : public MP4Descriptor {
public:
    MP4SmpteCameraDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
};

class MP4UnknownOCIDescriptor : public MP4Descriptor {
public:
    MP4UnknownOCIDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag);
    void Read(MP4File& file) override;
};

// Reads the header, gives the bytes field at bytesIndex what is left of the payload after
// sizeOffset bytes of leading fields, then reads every field.
void ReadSizedBytesDescriptor(MP4Descriptor& descriptor, MP4File& file, uint32_t bytesIndex,
                              uint32_t sizeOffset);

} // namespace mp4kit::impl

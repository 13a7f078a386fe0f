#pragma once
// Single-valued properties holding a value of an enumeration table: the ISO 639-2 language of
// a media header (three 5-bit letters in 16 bits) and the data type of an item's 'data' atom.

#include "mp4kit/mp4property.h"
#include "mp4kit/mp4tables.h"

namespace mp4kit::impl {

class MP4LanguageCodeProperty : public MP4Property {
public:
    MP4LanguageCodeProperty(MP4PropertyOwner& parentAtom, const char* name, LanguageCode value)
        : MP4Property(parentAtom, name), m_value(value)
    {
    }

    MP4PropertyType GetType() override { return LanguageCodeProperty; }
    uint32_t GetCount() override { return 1; }
    void SetCount(uint32_t) override {}
    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
    void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) override;

    LanguageCode GetValue() const { return m_value; }
    void SetValue(LanguageCode value) { m_value = value; }

private:
    uint16_t PackedCode() const;

    LanguageCode m_value;
};

class MP4BasicTypeProperty : public MP4Property {
public:
    MP4BasicTypeProperty(MP4PropertyOwner& parentAtom, const char* name, BasicType value)
        : MP4Property(parentAtom, name), m_value(value)
    {
    }

    MP4PropertyType GetType() override { return BasicTypeProperty; }
    uint32_t GetCount() override { return 1; }
    void SetCount(uint32_t) override {}
    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
    void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) override;

    BasicType GetValue() const { return m_value; }
    void SetValue(BasicType value) { m_value = value; }

private:
    BasicType m_value;
};

} // namespace mp4kit::impl

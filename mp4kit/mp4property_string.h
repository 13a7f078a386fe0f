#pragma once
// Text fields in their on-disk forms: NUL-terminated, counted (optionally with expanded counts
// or two bytes per character), fixed-length, and arrays of fixed-length codes.

#include "mp4kit/mp4property.h"

namespace mp4kit::impl {

class MP4StringProperty : public MP4Property {
public:
    MP4StringProperty(MP4PropertyOwner& parentAtom, const char* name, bool countedFormat = false,
                      bool arrayMode = false);
    ~MP4StringProperty() override;

    MP4PropertyType GetType() override { return StringProperty; }
    uint32_t GetCount() override { return m_values.Size(); }
    void SetCount(uint32_t count) override;
    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
    void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) override;

    const char* GetValue(uint32_t index = 0) { return m_values[index]; }
    void SetValue(const char* value, uint32_t index = 0);
    void AddValue(const char* value);

    bool IsCountedFormat() const { return m_countedFormat; }
    void SetCountedFormat(bool value) { m_countedFormat = value; }
    bool IsExpandedCountFormat() const { return m_expandedCount; }
    void SetExpandedCountFormat(bool value) { m_expandedCount = value; }
    bool IsUnicode() const { return m_unicode; }
    void SetUnicode(bool value) { m_unicode = value; }
    bool IsArrayMode() const { return m_arrayMode; }
    uint32_t GetFixedLength() const { return m_fixedLength; }
    // Existing values are cut or zero-padded to the new length, so every value of a
    // fixed-length property can be written as exactly that many bytes.
    void SetFixedLength(uint32_t fixedLength);

protected:
    void ReadEntry(MP4File& file, uint32_t index);
    void WriteEntry(MP4File& file, uint32_t index);
    void DumpEntry(uint8_t indent, const char* format, uint32_t index, bool withIndex);

    bool m_arrayMode;
    bool m_countedFormat;
    bool m_expandedCount = false;
    bool m_unicode = false;
    uint32_t m_fixedLength = 0;
    MP4StringArray m_values;
};

// The header strings of 'ohdr': always exactly m_fixedLength bytes, whatever the other flags.
class OhdrMP4StringProperty : public MP4StringProperty {
public:
    using MP4StringProperty::MP4StringProperty;

    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
};

} // namespace mp4kit::impl

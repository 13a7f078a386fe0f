#pragma once
// Tables: rows made of column properties (one value per row), with the row count held by a
// separate integer field of the same atom.

#include "mp4kit/mp4property.h"

namespace mp4kit::impl {

class MP4TableProperty : public MP4Property {
public:
    // The count property belongs to the atom; the table makes it read-only.
    MP4TableProperty(MP4PropertyOwner& parentAtom, const char* name, MP4IntegerProperty* pCountProperty);
    ~MP4TableProperty() override;

    MP4PropertyType GetType() override { return TableProperty; }
    uint32_t GetCount() override;
    void SetCount(uint32_t count) override;
    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
    void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) override;
    bool FindProperty(const char* name, MP4Property** ppProperty, uint32_t* pIndex = nullptr) override;

    virtual void ReadEntry(MP4File& file, uint32_t index);
    virtual void WriteEntry(MP4File& file, uint32_t index);

    // Appends a column (owned by the table from now on) and empties it.
    void AddProperty(MP4Property* pProperty);
    uint32_t GetNumberOfProperties() { return m_pProperties.Size(); }
    MP4Property* GetProperty(uint32_t index) { return m_pProperties[index]; }
    MP4IntegerProperty* GetCountProperty() { return m_pCountProperty; }

protected:
    // Fewest bits a row can occupy in the file: rows that cannot fit in what is left of the
    // file are refused before any column grows.
    uint64_t MinimumRowBits();

    MP4IntegerProperty* m_pCountProperty;
    MP4PropertyArray m_pProperties;
};

// Parameter-set lists: a size column followed by a bytes column of that size.
class SizeTableProperty : public MP4TableProperty {
public:
    using MP4TableProperty::MP4TableProperty;
    void ReadEntry(MP4File& file, uint32_t index) override;
};

// One row per two counted items (4-bit sample sizes, two per byte).
class MP4HalfSizeTableProperty : public MP4TableProperty {
public:
    using MP4TableProperty::MP4TableProperty;
    uint32_t GetCount() override;
    void SetCount(uint32_t count) override;
};

// Creator list: "languageCode", "isUTF8String", "reserved", "name"; the name is UTF-16
// exactly when isUTF8String is 0.
class MP4CreatorTableProperty : public MP4TableProperty {
public:
    using MP4TableProperty::MP4TableProperty;
    void ReadEntry(MP4File& file, uint32_t index) override;
    void WriteEntry(MP4File& file, uint32_t index) override;

private:
    void SelectNameForm(uint32_t index);
};

} // namespace mp4kit::impl

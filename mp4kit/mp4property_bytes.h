#pragma once
// Opaque byte fields whose size is known from elsewhere: codec configurations, item data, art.

#include "mp4kit/mp4property.h"

namespace mp4kit::impl {

class MP4BytesProperty : public MP4Property {
public:
    MP4BytesProperty(MP4PropertyOwner& parentAtom, const char* name, uint32_t valueSize = 0,
                     uint32_t defaultValueSize = 0);
    ~MP4BytesProperty() override;

    MP4PropertyType GetType() override { return BytesProperty; }
    uint32_t GetCount() override { return m_values.Size(); }
    void SetCount(uint32_t count) override;
    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
    void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) override;

    // A copy of the value, allocated with MP4Malloc; the caller frees it with MP4Free.
    void GetValue(uint8_t** ppValue, uint32_t* pValueSize, uint32_t index = 0);
    // The stored value itself (may be null), without copying.
    const uint8_t* PeekValue(uint32_t index = 0) { return m_values[index]; }
    uint32_t GetValueSize(uint32_t index = 0) { return m_valueSizes[index]; }

    void SetValue(const uint8_t* pValue, uint32_t valueSize, uint32_t index = 0);
    void AddValue(const uint8_t* pValue, uint32_t valueSize);
    // Records the size of a value that is about to be read; an existing buffer keeps its
    // leading bytes.
    void SetValueSize(uint32_t valueSize, uint32_t index = 0);

    // A non-zero fixed size pins every value to that size.
    uint32_t GetFixedSize() const { return m_fixedValueSize; }
    void SetFixedSize(uint32_t fixedSize) { m_fixedValueSize = fixedSize; }

protected:
    uint32_t m_fixedValueSize = 0;
    uint32_t m_defaultValueSize;
    MP4Integer32Array m_valueSizes;
    MP4BytesArray m_values;
};

} // namespace mp4kit::impl

#pragma once
// Typed fields of atoms and descriptors. A property knows its name and owner, holds an array of
// values (one per table row when it is a column) and reads, writes and prints each value. This
// header holds the base class and the numeric kinds.

#include "mp4kit/mp4array.h"
#include "mp4kit/mp4property_owner.h"

#include <cstdint>

namespace mp4kit::impl {

class MP4File;

enum MP4PropertyType {
    Integer8Property = 0,
    Integer16Property = 1,
    Integer24Property = 2,
    Integer32Property = 3,
    Integer64Property = 4, // also bit fields
    Integer6432Property = 5,
    Float32Property = 6,
    Float64Property = 7,
    StringProperty = 8,
    BytesProperty = 9,
    TableProperty = 10,
    DescriptorProperty = 11,
    LanguageCodeProperty = 12,
    BasicTypeProperty = 13,
};

class MP4Property {
public:
    // name has static lifetime; it is never copied.
    MP4Property(MP4PropertyOwner& parentAtom, const char* name = nullptr)
        : m_parentAtom(parentAtom), m_name(name)
    {
    }
    virtual ~MP4Property() = default;
    MP4Property(const MP4Property&) = delete;
    MP4Property& operator=(const MP4Property&) = delete;

    virtual MP4PropertyType GetType() = 0;
    virtual uint32_t GetCount() = 0;
    virtual void SetCount(uint32_t count) = 0;
    virtual void Generate() {}
    virtual void Read(MP4File& file, uint32_t index = 0) = 0;
    virtual void Write(MP4File& file, uint32_t index = 0) = 0;
    virtual void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) = 0;
    // Matches the whole name, ignoring ASCII case; the index output is left alone.
    virtual bool FindProperty(const char* name, MP4Property** ppProperty, uint32_t* pIndex = nullptr);

    MP4PropertyOwner& GetParentAtom() { return m_parentAtom; }
    const char* GetName() const { return m_name; }

    void SetReadOnly(bool value = true) { m_readOnly = value; }
    bool IsReadOnly() const { return m_readOnly; }
    void SetImplicit(bool value = true) { m_implicit = value; }
    bool IsImplicit() const { return m_implicit; }

protected:
    // The name of the owning atom's file, which starts every message.
    const char* FileName();
    // Throws "property is read-only: " + name (errno 13) when the property is read-only.
    void CheckReadOnly();

    MP4PropertyOwner& m_parentAtom;
    const char* m_name;
    bool m_readOnly = false;
    bool m_implicit = false;
};

// Common base of the integer kinds (type codes 0 to 5). Its accessors dispatch on the type code
// and work on full 64-bit values.
class MP4IntegerProperty : public MP4Property {
public:
    using MP4Property::MP4Property;

    uint64_t GetValue(uint32_t index = 0);
    void SetValue(uint64_t value, uint32_t index = 0);
    // Inserts value at index (index may equal the count); no read-only check.
    void InsertValue(uint64_t value, uint32_t index);
};

template <typename T, unsigned Bits>
class MP4SizedIntegerProperty : public MP4IntegerProperty {
public:
    MP4SizedIntegerProperty(MP4PropertyOwner& parentAtom, const char* name)
        : MP4IntegerProperty(parentAtom, name)
    {
        m_values.Add(0);
    }

    MP4PropertyType GetType() override;
    uint32_t GetCount() override { return m_values.Size(); }
    void SetCount(uint32_t count) override;
    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
    void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) override;

    T GetValue(uint32_t index = 0) { return m_values[index]; }
    void SetValue(T value, uint32_t index = 0)
    {
        CheckReadOnly();
        m_values[index] = value;
    }
    void AddValue(T value) { m_values.Add(value); }
    void InsertValue(T value, uint32_t index) { m_values.Insert(value, index); }

protected:
    MP4Array<T> m_values;
};

using MP4Integer8Property = MP4SizedIntegerProperty<uint8_t, 8>;
using MP4Integer16Property = MP4SizedIntegerProperty<uint16_t, 16>;
using MP4Integer24Property = MP4SizedIntegerProperty<uint32_t, 24>;
using MP4Integer32Property = MP4SizedIntegerProperty<uint32_t, 32>;
using MP4Integer64Property = MP4SizedIntegerProperty<uint64_t, 64>;

extern template class MP4SizedIntegerProperty<uint8_t, 8>;
extern template class MP4SizedIntegerProperty<uint16_t, 16>;
extern template class MP4SizedIntegerProperty<uint32_t, 24>;
extern template class MP4SizedIntegerProperty<uint32_t, 32>;
extern template class MP4SizedIntegerProperty<uint64_t, 64>;

// A field of 1 to 64 bits read and written through the file's bit reader and writer.
class MP4BitfieldProperty : public MP4Integer64Property {
public:
    MP4BitfieldProperty(MP4PropertyOwner& parentAtom, const char* name, uint8_t numBits)
        : MP4Integer64Property(parentAtom, name), m_numBits(numBits)
    {
    }

    uint8_t GetNumBits() const { return m_numBits; }
    void SetNumBits(uint8_t numBits) { m_numBits = numBits; }

    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
    void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) override;

protected:
    uint8_t m_numBits;
};

// A 64-bit value stored in 8 bytes or, unless the owner asks for the long form, in 4.
class MP4Integer6432Property : public MP4Integer64Property {
public:
    using MP4Integer64Property::MP4Integer64Property;

    MP4PropertyType GetType() override { return Integer6432Property; }
    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;

    void SetUse64Bit(bool use64) { m_use64Bit = use64; }
    bool GetUse64Bit() const { return m_use64Bit; }

protected:
    bool m_use64Bit = false;
};

// A float stored as 8.8 or 16.16 fixed point, or as an IEEE single.
class MP4Float32Property : public MP4Property {
public:
    MP4Float32Property(MP4PropertyOwner& parentAtom, const char* name)
        : MP4Property(parentAtom, name)
    {
        m_values.Add(0.0f);
    }

    MP4PropertyType GetType() override { return Float32Property; }
    uint32_t GetCount() override { return m_values.Size(); }
    void SetCount(uint32_t count) override;
    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
    void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) override;

    float GetValue(uint32_t index = 0) { return m_values[index]; }
    void SetValue(float value, uint32_t index = 0)
    {
        CheckReadOnly();
        m_values[index] = value;
    }
    void AddValue(float value) { m_values.Add(value); }

    void SetFixed88Format(bool value) { m_fixed88 = value; }
    bool IsFixed88Format() const { return m_fixed88; }
    void SetFixed1616Format(bool value) { m_fixed1616 = value; }
    bool IsFixed1616Format() const { return m_fixed1616; }

protected:
    bool m_fixed88 = false;
    bool m_fixed1616 = false;
    MP4Float32Array m_values;
};

// An IEEE double, 8 bytes.
class MP4Float64Property : public MP4Property {
public:
    MP4Float64Property(MP4PropertyOwner& parentAtom, const char* name)
        : MP4Property(parentAtom, name)
    {
        m_values.Add(0.0);
    }

    MP4PropertyType GetType() override { return Float64Property; }
    uint32_t GetCount() override { return m_values.Size(); }
    void SetCount(uint32_t count) override;
    void Read(MP4File& file, uint32_t index = 0) override;
    void Write(MP4File& file, uint32_t index = 0) override;
    void Dump(uint8_t indent, bool dumpImplicits, uint32_t index = 0) override;

    double GetValue(uint32_t index = 0) { return m_values[index]; }
    void SetValue(double value, uint32_t index = 0)
    {
        CheckReadOnly();
        m_values[index] = value;
    }

protected:
    MP4Float64Array m_values;
};

} // namespace mp4kit::impl

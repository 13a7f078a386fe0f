/*
 * Implements the numeric property kinds, which move one array entry at a time between memory and
 * the file or print it to the log. Integer widths share one template, and the base integer
 * accessors reach the right instance by switching on the type code. Constructors start each array
 * with one entry, so SetCount or an add or insert must make room before a higher index is used.
 * Read and Write leave the file untouched for an implicit property, and Dump prints one only on
 * request.
 */
#include "mp4kit/mp4property.h"

#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"
#include "mp4kit/mp4text.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <sstream>

namespace mp4kit::impl {

namespace {

uint64_t readBigEndian(MP4File& file, unsigned numBytes)
{
    return file.ReadUInt(uint8_t(numBytes));
}

void writeBigEndian(MP4File& file, uint64_t value, unsigned numBytes)
{
    file.WriteUInt(value, uint8_t(numBytes));
}

} // namespace

// --- MP4Property ---

const char* MP4Property::FileName()
{
    return m_parentAtom.GetOwnerFile().GetFilename();
}

void MP4Property::CheckReadOnly()
{
    // The exception is thrown as a pointer, so a handler has to catch a pointer type. A null name
    // is replaced because building a std::string from null is undefined.
    if (m_readOnly)
        throw new PlatformException(std::string("property is read-only: ") + (m_name ? m_name : ""),
                                    EACCES);
}

bool MP4Property::FindProperty(const char* name, MP4Property** ppProperty, uint32_t*)
{
    if (!name || !m_name)
        return false;
    if (compareIgnoreCase(m_name, name) != 0)
        return false;
    // The level is tested here as well as in the log, so that FileName is not looked up for a
    // message that would be dropped.
    if (log.verbosity() >= MP4_LOG_VERBOSE1)
        log.verbose1f("\"%s\": FindProperty: matched %s", FileName(), name);
    *ppProperty = this;
    return true;
}

// --- MP4IntegerProperty ---

uint64_t MP4IntegerProperty::GetValue(uint32_t index)
{
    // The typed GetValue functions are not virtual and hide this one, so the cast selects the
    // array's real element type. Bit fields report Integer64Property and the 32/64 kind derives
    // from MP4Integer64Property, which makes that cast valid for both. A new type code needs a
    // case here, in SetValue and in InsertValue.
    switch (GetType()) {
    case Integer8Property:
        return static_cast<MP4Integer8Property*>(this)->GetValue(index);
    case Integer16Property:
        return static_cast<MP4Integer16Property*>(this)->GetValue(index);
    case Integer24Property:
        return static_cast<MP4Integer24Property*>(this)->GetValue(index);
    case Integer32Property:
        return static_cast<MP4Integer32Property*>(this)->GetValue(index);
    case Integer64Property:
    case Integer6432Property:
        return static_cast<MP4Integer64Property*>(this)->GetValue(index);
    default:
        break;
    }
    MP4KIT_ASSERT(false);
    return 0;
}

// Narrows the value to the element type without a range check: 0x1FF set on an 8-bit property is
// stored as 0xFF. A 24-bit property keeps its values in uint32_t, so no cut to 24 bits happens
// here. The read-only check is made by the typed SetValue.
void MP4IntegerProperty::SetValue(uint64_t value, uint32_t index)
{
    switch (GetType()) {
    case Integer8Property:
        static_cast<MP4Integer8Property*>(this)->SetValue(uint8_t(value), index);
        break;
    case Integer16Property:
        static_cast<MP4Integer16Property*>(this)->SetValue(uint16_t(value), index);
        break;
    case Integer24Property:
        static_cast<MP4Integer24Property*>(this)->SetValue(uint32_t(value), index);
        break;
    case Integer32Property:
        static_cast<MP4Integer32Property*>(this)->SetValue(uint32_t(value), index);
        break;
    case Integer64Property:
    case Integer6432Property:
        static_cast<MP4Integer64Property*>(this)->SetValue(value, index);
        break;
    default:
        MP4KIT_ASSERT(false);
    }
}

void MP4IntegerProperty::InsertValue(uint64_t value, uint32_t index)
{
    switch (GetType()) {
    case Integer8Property:
        static_cast<MP4Integer8Property*>(this)->InsertValue(uint8_t(value), index);
        break;
    case Integer16Property:
        static_cast<MP4Integer16Property*>(this)->InsertValue(uint16_t(value), index);
        break;
    case Integer24Property:
        static_cast<MP4Integer24Property*>(this)->InsertValue(uint32_t(value), index);
        break;
    case Integer32Property:
        static_cast<MP4Integer32Property*>(this)->InsertValue(uint32_t(value), index);
        break;
    case Integer64Property:
    case Integer6432Property:
        static_cast<MP4Integer64Property*>(this)->InsertValue(value, index);
        break;
    default:
        MP4KIT_ASSERT(false);
    }
}

// --- MP4SizedIntegerProperty ---

template <typename T, unsigned Bits>
MP4PropertyType MP4SizedIntegerProperty<T, Bits>::GetType()
{
    // Bits is a template constant, so each instance has one fixed answer. Width 64 takes the
    // default, which bit fields inherit and MP4Integer6432Property overrides.
    switch (Bits) {
    case 8:
        return Integer8Property;
    case 16:
        return Integer16Property;
    case 24:
        return Integer24Property;
    case 32:
        return Integer32Property;
    default:
        return Integer64Property;
    }
}

template <typename T, unsigned Bits>
void MP4SizedIntegerProperty<T, Bits>::SetCount(uint32_t count)
{
    uint32_t old = m_values.Size();
    m_values.Resize(count);
    // Only entries added by growth are cleared. When the count shrinks, old is not below count and
    // the loop does not run.
    for (uint32_t i = old; i < count; i++)
        m_values[i] = 0;
}

template <typename T, unsigned Bits>
void MP4SizedIntegerProperty<T, Bits>::Read(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    // The entry must already exist, since reading does not grow the array. The byte count follows
    // from the width, so 24 bits take 3 bytes.
    m_values[index] = T(readBigEndian(file, Bits / 8));
}

template <typename T, unsigned Bits>
void MP4SizedIntegerProperty<T, Bits>::Write(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    writeBigEndian(file, m_values[index], Bits / 8);
}

template <typename T, unsigned Bits>
void MP4SizedIntegerProperty<T, Bits>::Dump(uint8_t indent, bool dumpImplicits, uint32_t index)
{
    if (m_implicit && !dumpImplicits)
        return;
    if constexpr (Bits == 64) {
        uint64_t v = m_values[index];
        if (index != 0)
            log.dump(indent, "\"%s\": %s[%u] = %" PRIu64 " (0x%016" PRIx64 ")", FileName(), m_name,
                     index, v, v);
        else
            log.dump(indent, "\"%s\": %s = %" PRIu64 " (0x%016" PRIx64 ")", FileName(), m_name, v, v);
    } else {
        unsigned v = m_values[index];
        // Four bits make one hexadecimal digit, so a 24-bit value of 10 is printed as 10
        // (0x00000a). Entry 0 is printed without a subscript, even when more entries follow.
        const int digits = Bits / 4;
        if (index != 0)
            log.dump(indent, "\"%s\": %s[%u] = %u (0x%0*x)", FileName(), m_name, index, v, digits, v);
        else
            log.dump(indent, "\"%s\": %s = %u (0x%0*x)", FileName(), m_name, v, digits, v);
    }
}

// The header declares these instances extern and the member bodies exist only here, so a new width
// needs a line in both places or it will not link.
template class MP4SizedIntegerProperty<uint8_t, 8>;
template class MP4SizedIntegerProperty<uint16_t, 16>;
template class MP4SizedIntegerProperty<uint32_t, 24>;
template class MP4SizedIntegerProperty<uint32_t, 32>;
template class MP4SizedIntegerProperty<uint64_t, 64>;

// --- MP4BitfieldProperty ---

void MP4BitfieldProperty::Read(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    m_values[index] = file.ReadBits(m_numBits);
}

void MP4BitfieldProperty::Write(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    file.WriteBits(m_values[index], m_numBits);
}

void MP4BitfieldProperty::Dump(uint8_t indent, bool dumpImplicits, uint32_t index)
{
    if (m_implicit && !dumpImplicits)
        return;
    uint64_t v = m_values[index];
    // Rounds up to whole hexadecimal digits: 5 bits give (5 + 3) / 4 = 2 and 12 bits give 3. A
    // width of 0 bits would give 0 and is raised to one digit.
    int hexWidth = (m_numBits + 3) / 4;
    if (hexWidth == 0)
        hexWidth = 1;
    if (index != 0)
        log.dump(indent, "\"%s\": %s[%u] = %" PRIu64 " (0x%0*" PRIx64 ") <%u bits>", FileName(),
                 m_name, index, v, hexWidth, v, unsigned(m_numBits));
    else
        log.dump(indent, "\"%s\": %s = %" PRIu64 " (0x%0*" PRIx64 ") <%u bits>", FileName(), m_name,
                 v, hexWidth, v, unsigned(m_numBits));
}

// --- MP4Integer6432Property ---

void MP4Integer6432Property::Read(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    // Nothing in the data tells the two forms apart here, so the owner has to call SetUse64Bit
    // before reading, and the same flag then decides the size written.
    m_values[index] = readBigEndian(file, m_use64Bit ? 8 : 4);
}

void MP4Integer6432Property::Write(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    writeBigEndian(file, m_values[index], m_use64Bit ? 8 : 4);
}

// --- MP4Float32Property ---

void MP4Float32Property::SetCount(uint32_t count)
{
    uint32_t old = m_values.Size();
    m_values.Resize(count);
    for (uint32_t i = old; i < count; i++)
        m_values[i] = 0.0f;
}

void MP4Float32Property::Read(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    // Both halves are read as unsigned numbers and the second is scaled down: bytes 01 80 give 1 +
    // 128 / 256 = 1.5. If both format flags are set, 8.8 wins, here and in Write.
    if (m_fixed88) {
        uint64_t n = readBigEndian(file, 1);
        uint64_t f = readBigEndian(file, 1);
        m_values[index] = float(double(n) + double(f) / 256.0);
    } else if (m_fixed1616) {
        uint64_t n = readBigEndian(file, 2);
        uint64_t f = readBigEndian(file, 2);
        m_values[index] = float(double(n) + double(f) / 65536.0);
    } else {
        uint32_t bits = uint32_t(readBigEndian(file, 4));
        float value;
        // Copies the bit pattern; an assignment would convert the integer's numeric value instead.
        memcpy(&value, &bits, sizeof value);
        m_values[index] = value;
    }
}

namespace {

// Fixed point with fracBits fraction bits in a field of 2 * fracBits bits. Values from 0 up to
// the bound are written as integer part and truncated fraction; negative values, which no owner
// stores, are written in two's complement down to half the bound.
void writeFixed(MP4File& file, float value, unsigned fracBits)
{
    const double bound = std::ldexp(1.0, int(fracBits));
    const double v = value;
    // The negated comparison also rejects NaN, for which every ordering test is false. For 8.8 the
    // accepted range is -128 up to but not including 256, and a refused value throws before any
    // byte is written.
    if (!(v < bound) || v < -bound / 2) {
        std::ostringstream text;
        text << value;
        throw new PlatformException(text.str() + " out of range", ERANGE);
    }
    const unsigned numBytes = fracBits / 4; // whole field: 2 bytes for 8.8, 4 for 16.16
    uint64_t word;
    if (v >= 0) {
        double whole = std::trunc(v);
        uint64_t n = uint64_t(whole);
        // The fraction is below 1, so f stays below the bound and cannot spill into the integer
        // part: 1.5 in 8.8 gives n = 1, f = 128 and the word 0x0180.
        uint64_t f = uint64_t((v - whole) * bound);
        word = (n << fracBits) | f;
    } else {
        // Scales the whole number at once, dropping any remainder towards zero: -1.5 in 8.8
        // becomes -384, whose low 16 bits are 0xFE80.
        int64_t fixed = int64_t(std::trunc(v * bound));
        word = uint64_t(fixed);
    }
    // A negative word has its upper bits set by sign extension, so it is masked to the field's
    // width. The 64-bit constant keeps the shift by 32 for 16.16 defined.
    writeBigEndian(file, word & ((uint64_t(1) << (8 * numBytes)) - 1), numBytes);
}

} // namespace

void MP4Float32Property::Write(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    float value = m_values[index];
    if (m_fixed88) {
        writeFixed(file, value, 8);
    } else if (m_fixed1616) {
        writeFixed(file, value, 16);
    } else {
        uint32_t bits;
        memcpy(&bits, &value, sizeof bits);
        writeBigEndian(file, bits, 4);
    }
}

void MP4Float32Property::Dump(uint8_t indent, bool dumpImplicits, uint32_t index)
{
    if (m_implicit && !dumpImplicits)
        return;
    // %f prints six decimals, so a smaller nonzero value such as 0.0000001 appears as 0.000000.
    double v = m_values[index];
    if (index != 0)
        log.dump(indent, "\"%s\": %s[%u] = %f", FileName(), m_name, index, v);
    else
        log.dump(indent, "\"%s\": %s = %f", FileName(), m_name, v);
}

// --- MP4Float64Property ---

void MP4Float64Property::SetCount(uint32_t count)
{
    uint32_t old = m_values.Size();
    m_values.Resize(count);
    for (uint32_t i = old; i < count; i++)
        m_values[i] = 0.0;
}

void MP4Float64Property::Read(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    uint64_t bits = readBigEndian(file, 8);
    double value;
    memcpy(&value, &bits, sizeof value);
    m_values[index] = value;
}

void MP4Float64Property::Write(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    double value = m_values[index];
    uint64_t bits;
    // The 8 bytes of the double are stored bit for bit, so Read restores exactly the same value,
    // with no rounding as in the fixed-point forms.
    memcpy(&bits, &value, sizeof bits);
    writeBigEndian(file, bits, 8);
}

void MP4Float64Property::Dump(uint8_t indent, bool dumpImplicits, uint32_t index)
{
    if (m_implicit && !dumpImplicits)
        return;
    double v = m_values[index];
    if (index != 0)
        log.dump(indent, "\"%s\": %s[%u] = %f", FileName(), m_name, index, v);
    else
        log.dump(indent, "\"%s\": %s = %f", FileName(), m_name, v);
}

} // namespace mp4kit::impl

/*
 * Stores byte strings in two parallel arrays, one with the buffer each entry owns and one with its
 * size, which have to grow and shrink together. A null buffer with a nonzero size stands for that
 * many zero bytes, and GetValue, Write and Dump all honour this. Read takes its length from the
 * size array, so the owner sets the size first. Values are copied on the way in and out, so no
 * caller shares a buffer with the property.
 */
#include "mp4kit/mp4property_bytes.h"

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace mp4kit::impl {

namespace {
[[noreturn]] void throwFixedSize()
{
    throw new PlatformException("can't change size of fixed sized property", ERANGE);
}
} // namespace

MP4BytesProperty::MP4BytesProperty(MP4PropertyOwner& parentAtom, const char* name,
                                   uint32_t valueSize, uint32_t defaultValueSize)
    : MP4Property(parentAtom, name), m_defaultValueSize(defaultValueSize)
{
    // Entry 0 exists from the start with valueSize zeroed bytes; the default size is used only for
    // entries that SetCount adds later.
    m_values.Add(static_cast<uint8_t*>(MP4Calloc(valueSize)));
    m_valueSizes.Add(valueSize);
}

MP4BytesProperty::~MP4BytesProperty()
{
    for (uint32_t i = 0; i < m_values.Size(); i++)
        MP4Free(m_values[i]);
}

void MP4BytesProperty::SetCount(uint32_t count)
{
    uint32_t old = m_values.Size();
    if (count < old) {
        // The array holds plain pointers, so dropped buffers have to be freed before Resize
        // discards the only reference to them.
        for (uint32_t i = count; i < old; i++) {
            MP4Free(m_values[i]);
            m_values[i] = nullptr;
        }
    }
    m_valueSizes.Resize(count);
    m_values.Resize(count);
    for (uint32_t i = old; i < count; i++) {
        // New entries get a size but no memory. The null matters, because SetValue, Read and the
        // destructor free whatever pointer they find.
        m_values[i] = nullptr;
        m_valueSizes[i] = m_defaultValueSize;
    }
}

void MP4BytesProperty::GetValue(uint8_t** ppValue, uint32_t* pValueSize, uint32_t index)
{
    uint32_t size = m_valueSizes[index];
    const uint8_t* value = m_values[index];
    // The copy belongs to the caller, also when the size is 0.
    uint8_t* copy = static_cast<uint8_t*>(MP4Malloc(size));
    if (size) {
        if (value)
            memcpy(copy, value, size);
        else
            memset(copy, 0, size);
    }
    *ppValue = copy;
    *pValueSize = size;
}

void MP4BytesProperty::SetValue(const uint8_t* pValue, uint32_t valueSize, uint32_t index)
{
    if (m_readOnly)
        throw new PlatformException(std::string("property ") + (m_name ? m_name : "") + " is read-only",
                                    EACCES);
    // A fixed size of 0 means the length is free. Otherwise only a longer value is refused, and a
    // shorter one is stored with its own length.
    if (m_fixedValueSize && valueSize > m_fixedValueSize)
        throwFixedSize();
    uint8_t* copy = nullptr;
    if (pValue) {
        copy = static_cast<uint8_t*>(MP4Malloc(valueSize));
        if (valueSize)
            memcpy(copy, pValue, valueSize);
    } else {
        // A null value empties the entry whatever size was passed, so it does not turn into a run
        // of zero bytes.
        valueSize = 0;
    }
    // The old buffer is freed only after the copy is made, so pValue may point into the value
    // being replaced.
    MP4Free(m_values[index]);
    m_values[index] = copy;
    m_valueSizes[index] = valueSize;
}

void MP4BytesProperty::AddValue(const uint8_t* pValue, uint32_t valueSize)
{
    m_values.Add(nullptr);
    m_valueSizes.Add(0);
    // Going through SetValue applies the read-only and fixed-size checks to added entries too.
    SetValue(pValue, valueSize, m_values.Size() - 1);
}

void MP4BytesProperty::SetValueSize(uint32_t valueSize, uint32_t index)
{
    // Unlike SetValue, this refuses every call on a fixed-size property, even one that asks for
    // the current size.
    if (m_fixedValueSize)
        throwFixedSize();
    uint32_t old = m_valueSizes[index];
    if (m_values[index]) {
        m_values[index] = static_cast<uint8_t*>(MP4Realloc(m_values[index], valueSize));
        // Growing from 4 to 6 bytes clears bytes 4 and 5. An entry without a buffer stays null and
        // only its size changes.
        if (valueSize > old)
            memset(m_values[index] + old, 0, valueSize - old);
    }
    m_valueSizes[index] = valueSize;
}

void MP4BytesProperty::Read(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    uint32_t size = m_valueSizes[index];
    MP4Free(m_values[index]);
    // The checks and reads below may throw, and a stale pointer left here would be freed a second
    // time by the destructor.
    m_values[index] = nullptr;
    // A size taken from the file is checked against what the file holds before allocating.
    file.CheckReadable(size);
    m_values[index] = static_cast<uint8_t*>(MP4Malloc(size));
    file.ReadBytes(m_values[index], size);
}

void MP4BytesProperty::Write(MP4File& file, uint32_t index)
{
    if (m_implicit)
        return;
    uint32_t size = m_valueSizes[index];
    if (m_values[index]) {
        file.WriteBytes(m_values[index], size);
        return;
    }
    // Writes a missing buffer as zeros in blocks, without allocating: a size of 600 goes out as
    // 256, 256 and 88 bytes.
    static const uint8_t zeros[256] = {};
    while (size > 0) {
        uint32_t n = size < sizeof zeros ? size : uint32_t(sizeof zeros);
        file.WriteBytes(zeros, n);
        size -= n;
    }
}

void MP4BytesProperty::Dump(uint8_t indent, bool dumpImplicits, uint32_t index)
{
    if (m_implicit && !dumpImplicits)
        return;
    uint32_t size = m_valueSizes[index];
    const uint8_t* value = m_values[index];
    static const uint8_t zeros[16] = {};
    if (size == 0) {
        log.dump(indent, "\"%s\": %s = <%u bytes>", FileName(), m_name, 0u);
        return;
    }
    if (size <= 16) {
        const uint8_t* bytes = value ? value : zeros;
        std::string text = "  ";
        char cell[8];
        for (uint32_t i = 0; i < size; i++) {
            snprintf(cell, sizeof cell, i ? " %2x" : "%2x", bytes[i]);
            text += cell;
        }
        text += "  |";
        for (uint32_t i = 0; i < size; i++)
            text += isprint(bytes[i]) ? char(bytes[i]) : '.';
        text += "|";
        log.dump(indent, "\"%s\": %s = <%u bytes>%s", FileName(), m_name, size, text.c_str());
        return;
    }

    log.dump(indent, "\"%s\": %s = <%u bytes>", FileName(), m_name, size);
    // Long values are cut to 128 bytes below the hex-dump level, except item data other than
    // cover art (an item's data atom sits two levels below 'ilst').
    bool cut = log.verbosity() < MP4_LOG_VERBOSE2 && size >= 128;
    if (cut) {
        MP4PropertyOwner* parent = m_parentAtom.GetOwnerParent();
        MP4PropertyOwner* grandparent = parent ? parent->GetOwnerParent() : nullptr;
        if (grandparent && strcmp(grandparent->GetOwnerType(), "ilst") == 0)
            cut = strcmp(parent->GetOwnerType(), "covr") == 0;
    }
    // filler stays null when the entry has its own buffer, so the MP4Free calls below never
    // release memory that the property still owns.
    uint8_t* filler = nullptr;
    if (!value)
        value = filler = static_cast<uint8_t*>(MP4Calloc(size));
    try {
        log.hexDump(indent, value, cut ? 128 : size, FileName(), m_name);
    } catch (...) {
        MP4Free(filler);
        throw;
    }
    MP4Free(filler);
    if (cut)
        log.dump(indent, "\"%s\": <remaining bytes supressed>", FileName());
}

} // namespace mp4kit::impl

/*
 * Reads, writes and searches tables stored row by row while each column is kept as a separate
 * property holding one value per row. The number of rows lives in a count property outside the
 * table, so that property must be read before the table. Read checks that the rows can fit, sizes
 * the columns, then calls ReadEntry for each row; Write checks the count and calls WriteEntry.
 * Subclasses override these row methods where one column decides how another is read or written.
 */
#include "mp4kit/mp4property_table.h"

#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_string.h"

#include <cstdio>
#include <cstring>

namespace mp4kit::impl {

MP4TableProperty::MP4TableProperty(MP4PropertyOwner& parentAtom, const char* name,
                                   MP4IntegerProperty* pCountProperty)
    : MP4Property(parentAtom, name), m_pCountProperty(pCountProperty)
{
    if (m_pCountProperty)
        m_pCountProperty->SetReadOnly();
}

// The columns belong to the table; the count property does not and is left alone.
MP4TableProperty::~MP4TableProperty()
{
    for (uint32_t i = 0; i < m_pProperties.Size(); i++)
        delete m_pProperties[i];
}

// Takes ownership of the column. Tables and descriptor runs are refused as columns.
void MP4TableProperty::AddProperty(MP4Property* pProperty)
{
    MP4KIT_ASSERT(pProperty);
    MP4KIT_ASSERT(pProperty->GetType() != TableProperty);
    MP4KIT_ASSERT(pProperty->GetType() != DescriptorProperty);
    m_pProperties.Add(pProperty);
    // A new string property starts with one entry, so it is emptied here; otherwise the column
    // would be a row longer than an empty table.
    pProperty->SetCount(0);
}

uint32_t MP4TableProperty::GetCount()
{
    return uint32_t(m_pCountProperty->GetValue());
}

void MP4TableProperty::SetCount(uint32_t count)
{
    m_pCountProperty->SetValue(count);
}

// The count property counts half-size items, two to a row, and an odd one still takes a row: 5
// items make 3 rows. In the other direction 3 rows are passed on as 6 items.
uint32_t MP4HalfSizeTableProperty::GetCount()
{
    return uint32_t((m_pCountProperty->GetValue() + 1) / 2);
}

void MP4HalfSizeTableProperty::SetCount(uint32_t count)
{
    m_pCountProperty->SetValue(uint64_t(count) * 2);
}

// A lower bound on the bits one row takes in the file, used to test the row count. It must never
// exceed the real size, or good files would be refused. A 32-bit and a 16-bit integer with a
// NUL-terminated string give 32 + 16 + 8 = 56, so 1000 rows need at least 7000 bytes.
uint64_t MP4TableProperty::MinimumRowBits()
{
    uint64_t bits = 0;
    for (uint32_t i = 0; i < m_pProperties.Size(); i++) {
        MP4Property* p = m_pProperties[i];
        // Implicit columns take no space in the file, except these two kinds, whose Read ignores
        // the flag.
        if (p->IsImplicit() && p->GetType() != LanguageCodeProperty && p->GetType() != BasicTypeProperty)
            continue;
        switch (p->GetType()) {
        case Integer8Property:
            bits += 8;
            break;
        case Integer16Property:
            bits += 16;
            break;
        case Integer24Property:
            bits += 24;
            break;
        case Integer32Property:
            bits += 32;
            break;
        case Integer64Property:
            // Bit fields report the same type as full 64-bit integers, so only the cast tells them
            // apart.
            if (auto* bf = dynamic_cast<MP4BitfieldProperty*>(p))
                bits += bf->GetNumBits();
            else
                bits += 64;
            break;
        case Integer6432Property:
            bits += static_cast<MP4Integer6432Property*>(p)->GetUse64Bit() ? 64 : 32;
            break;
        case Float32Property:
            bits += static_cast<MP4Float32Property*>(p)->IsFixed88Format() ? 16 : 32;
            break;
        case Float64Property:
            bits += 64;
            break;
        case StringProperty: {
            auto* s = static_cast<MP4StringProperty*>(p);
            // Counted or NUL-terminated text takes at least one byte; a fixed length all of it.
            bits += 8 * uint64_t(s->GetFixedLength() ? s->GetFixedLength() : 1);
            break;
        }
        case LanguageCodeProperty:
            bits += 16;
            break;
        case BasicTypeProperty:
            bits += 8;
            break;
        default: // bytes: each row's size is only known while reading
            break;
        }
    }
    return bits;
}

void MP4TableProperty::Read(MP4File& file, uint32_t index)
{
    MP4KIT_ASSERT(index == 0);
    if (m_implicit)
        return;
    uint32_t numProperties = m_pProperties.Size();
    if (numProperties == 0) {
        log.errorf("Warning: %s", "numProperties == 0");
        return;
    }
    uint32_t numEntries = GetCount();
    // The row count comes from the file: refuse one that cannot fit before allocating rows.
    uint64_t rowBits = MinimumRowBits();
    // Rounded up to whole bytes, since bit fields can make a row end inside a byte.
    if (rowBits > 0)
        file.CheckReadable((uint64_t(numEntries) * rowBits + 7) / 8);
    // Every column is sized before the first row, because reading a row stores into slots that
    // must already exist.
    for (uint32_t i = 0; i < numProperties; i++)
        m_pProperties[i]->SetCount(numEntries);
    for (uint32_t row = 0; row < numEntries; row++)
        ReadEntry(file, row);
}

void MP4TableProperty::ReadEntry(MP4File& file, uint32_t index)
{
    for (uint32_t i = 0; i < m_pProperties.Size(); i++)
        m_pProperties[i]->Read(file, index);
}

void MP4TableProperty::Write(MP4File& file, uint32_t index)
{
    MP4KIT_ASSERT(index == 0);
    if (m_implicit)
        return;
    uint32_t numProperties = m_pProperties.Size();
    if (numProperties == 0) {
        log.errorf("Warning: %s", "numProperties == 0");
        return;
    }
    uint32_t numEntries = GetCount();
    // Only the first column is compared with the count, so code that adds rows has to keep the
    // other columns at the same length. The details are logged before the assertion, which cannot
    // name the table.
    if (m_pProperties[0]->GetCount() != numEntries) {
        log.errorf("%s: \"%s\": %s %s \"%s\"table entries %u doesn't match count %u", "Write",
                   FileName(), m_parentAtom.GetOwnerType(), m_name ? m_name : "",
                   m_pProperties[0]->GetName() ? m_pProperties[0]->GetName() : "",
                   m_pProperties[0]->GetCount(), numEntries);
        MP4KIT_ASSERT(m_pProperties[0]->GetCount() == numEntries);
    }
    for (uint32_t row = 0; row < numEntries; row++)
        WriteEntry(file, row);
}

void MP4TableProperty::WriteEntry(MP4File& file, uint32_t index)
{
    for (uint32_t i = 0; i < m_pProperties.Size(); i++)
        m_pProperties[i]->Write(file, index);
}

void MP4TableProperty::Dump(uint8_t indent, bool dumpImplicits, uint32_t index)
{
    MP4KIT_ASSERT(index == 0);
    if (m_implicit)
        return;
    uint32_t numProperties = m_pProperties.Size();
    if (numProperties == 0) {
        log.errorf("Warning: %s", "numProperties == 0");
        return;
    }
    uint32_t numEntries = GetCount();
    for (uint32_t row = 0; row < numEntries; row++)
        for (uint32_t i = 0; i < numProperties; i++)
            m_pProperties[i]->Dump(indent + 1, dumpImplicits, row);
}

// Resolves names such as "entries[3].size": the first part selects this table and the rest is
// tried on each column in order. Since a beginning of the name is enough, "ent" selects "entries"
// too. The row goes to pIndex as soon as it is parsed, so pIndex means something only when the
// result is true.
bool MP4TableProperty::FindProperty(const char* name, MP4Property** ppProperty, uint32_t* pIndex)
{
    MP4KIT_ASSERT(m_name);
    if (m_name[0] == '\0' || !name || name[0] == '\0')
        return false;

    // The first component matches when it equals m_name or is a beginning of it; "*" matches
    // any table.
    size_t i = 0;
    if (name[0] == '*') {
        i = 1;
    } else {
        while (name[i] != '\0' && name[i] != '.' && name[i] != '[') {
            if (name[i] != m_name[i])
                return false;
            i++;
        }
    }
    if (name[i] != '\0' && name[i] != '.' && name[i] != '[')
        return false;

    bool haveIndex = false;
    const char* rest = name + i;
    if (*rest == '[') {
        unsigned n;
        if (sscanf(rest + 1, "%u", &n) == 1) {
            if (n >= GetCount())
                return false;
            if (pIndex)
                *pIndex = n;
            haveIndex = true;
        }
        rest = strchr(rest, '.');
        if (!rest)
            rest = "";
    }

    if (log.verbosity() >= MP4_LOG_VERBOSE1)
        log.verbose1f("\"%s\": FindProperty: matched %s", FileName(), name);

    if (*rest == '.')
        rest++;
    if (*rest == '\0') {
        // A row is not a property, so "entries[3]" alone finds nothing, while "entries" gives the
        // table.
        if (haveIndex)
            return false;
        *ppProperty = this;
        return true;
    }
    for (uint32_t c = 0; c < m_pProperties.Size(); c++)
        if (m_pProperties[c]->FindProperty(rest, ppProperty, pIndex))
            return true;
    return false;
}

// The first column holds the byte length of the second, which has no length of its own in the
// file. The casts rely on an integer column first and a bytes column second.
void SizeTableProperty::ReadEntry(MP4File& file, uint32_t index)
{
    MP4KIT_ASSERT(m_pProperties.Size() >= 2);
    MP4Property* sizeColumn = m_pProperties[0];
    sizeColumn->Read(file, index);
    uint32_t size = uint32_t(static_cast<MP4IntegerProperty*>(sizeColumn)->GetValue(index));
    auto* bytes = static_cast<MP4BytesProperty*>(m_pProperties[1]);
    // Must come between the two reads: a size of 5 in this row sets the value to 5 bytes before it
    // is read.
    bytes->SetValueSize(size, index);
    bytes->Read(file, index);
}

void MP4CreatorTableProperty::SelectNameForm(uint32_t index)
{
    auto* isUtf8 = static_cast<MP4IntegerProperty*>(m_pProperties[1]);
    auto* nameColumn = static_cast<MP4StringProperty*>(m_pProperties[3]);
    // The form is one flag for the whole name column, not one per row, so it has to be set again
    // for each row. Zero selects two bytes per character.
    nameColumn->SetUnicode(isUtf8->GetValue(index) == 0);
}

void MP4CreatorTableProperty::ReadEntry(MP4File& file, uint32_t index)
{
    MP4KIT_ASSERT(m_pProperties.Size() == 4);
    m_pProperties[0]->Read(file, index);
    m_pProperties[1]->Read(file, index);
    // Needs the flag just read from column 1, and has to run before column 3 reads the name.
    SelectNameForm(index);
    m_pProperties[2]->Read(file, index);
    m_pProperties[3]->Read(file, index);
}

void MP4CreatorTableProperty::WriteEntry(MP4File& file, uint32_t index)
{
    MP4KIT_ASSERT(m_pProperties.Size() == 4);
    // The flag is already in memory when writing, so the form can be chosen before the whole row
    // goes out in column order.
    SelectNameForm(index);
    MP4TableProperty::WriteEntry(file, index);
}

} // namespace mp4kit::impl

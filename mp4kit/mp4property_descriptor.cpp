/*
 * Reads, writes and searches a run of descriptors whose tags fall in one range, and owns the
 * objects it holds. Reading peeks at one tag at a time, has AddDescriptor create and append the
 * matching object, then hands the file to that object, until a tag falls outside the range.
 * SetCount can leave null slots, which writing, dumping and lookup skip. Tags and size limit have
 * to be set before Read, which uses them to decide where to stop.
 */
#include "mp4kit/mp4property_descriptor.h"

#include "mp4kit/mp4descriptor.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace mp4kit::impl {

MP4DescriptorProperty::MP4DescriptorProperty(MP4PropertyOwner& parentAtom, const char* name,
                                             uint8_t tagsStart, uint8_t tagsEnd, bool mandatory,
                                             bool onlyOne)
    : MP4Property(parentAtom, name), m_tagsStart(tagsStart), m_tagsEnd(tagsEnd ? tagsEnd : tagsStart),
      m_mandatory(mandatory), m_onlyOne(onlyOne)
{
}

MP4DescriptorProperty::~MP4DescriptorProperty()
{
    for (uint32_t i = 0; i < m_pDescriptors.Size(); i++)
        delete m_pDescriptors[i];
}

void MP4DescriptorProperty::SetCount(uint32_t count)
{
    uint32_t old = m_pDescriptors.Size();
    // Slots are nulled as they are deleted, so if Resize throws, the destructor does not delete
    // the same descriptors again.
    for (uint32_t i = count; i < old; i++) {
        delete m_pDescriptors[i];
        m_pDescriptors[i] = nullptr;
    }
    m_pDescriptors.Resize(count);
    for (uint32_t i = old; i < count; i++)
        m_pDescriptors[i] = nullptr;
}

MP4Descriptor* MP4DescriptorProperty::AddDescriptor(uint8_t tag)
{
    MP4KIT_ASSERT(tag >= m_tagsStart && tag <= m_tagsEnd);
    MP4Descriptor* pDescriptor = CreateDescriptor(m_parentAtom, tag);
    MP4KIT_ASSERT(pDescriptor);
    // Until Add succeeds nothing else owns the descriptor. Afterwards the destructor frees it,
    // even if reading it fails later.
    try {
        m_pDescriptors.Add(pDescriptor);
    } catch (...) {
        delete pDescriptor;
        throw;
    }
    return pDescriptor;
}

// Only a mandatory single descriptor is built here; other runs start empty. The descriptor is
// appended, so calling this twice would leave two.
void MP4DescriptorProperty::Generate()
{
    if (m_mandatory && m_onlyOne) {
        MP4Descriptor* pDescriptor = AddDescriptor(m_tagsStart);
        pDescriptor->Generate();
    }
}

void MP4DescriptorProperty::Read(MP4File& file, uint32_t index)
{
    MP4KIT_ASSERT(index == 0);
    if (m_implicit)
        return;

    uint64_t start = file.GetPosition();
    for (;;) {
        uint64_t pos = file.GetPosition();
        // A descriptor that starts before the limit is read whole: with start 100 and limit 20,
        // one at 118 is still read, and the loop then stops. A limit of zero means none.
        if (m_sizeLimit && pos >= start + m_sizeLimit)
            break;

        // Peek at the next tag; the end of the file ends the list quietly.
        uint8_t tag;
        try {
            file.ReadBytes(&tag, 1);
        } catch (Exception* e) {
            // The position tells the end of the file from other failures, which are passed on.
            // Exceptions are thrown as pointers, so the one swallowed here has to be deleted.
            if (file.GetPosition() >= file.GetSize()) {
                delete e;
                break;
            }
            throw;
        }
        // Step back so that the descriptor's own Read starts at its tag byte, and so that a tag
        // outside the range stays unread for whatever is read next.
        file.SetPosition(pos);

        if (tag < m_tagsStart || tag > m_tagsEnd)
            break;
        MP4Descriptor* pDescriptor = AddDescriptor(tag);
        pDescriptor->Read(file);
    }

    if (m_mandatory && m_pDescriptors.Size() == 0)
        log.warningf("%s: \"%s\": Mandatory descriptor 0x%02x missing", "Read", FileName(),
                     unsigned(m_tagsStart));
    else if (m_onlyOne && m_pDescriptors.Size() > 1)
        log.warningf("%s: \"%s\": Descriptor 0x%02x has more than one instance", "Read", FileName(),
                     unsigned(m_tagsStart));
}

void MP4DescriptorProperty::Write(MP4File& file, uint32_t index)
{
    MP4KIT_ASSERT(index == 0);
    if (m_implicit)
        return;
    for (uint32_t i = 0; i < m_pDescriptors.Size(); i++)
        if (m_pDescriptors[i]) // entries added by SetCount and never set
            m_pDescriptors[i]->Write(file);
}

void MP4DescriptorProperty::Dump(uint8_t indent, bool dumpImplicits, uint32_t index)
{
    MP4KIT_ASSERT(index == 0);
    if (m_implicit && !dumpImplicits)
        return;
    if (m_name) {
        log.dump(indent, "\"%s\": %s", FileName(), m_name);
        indent++;
    }
    for (uint32_t i = 0; i < m_pDescriptors.Size(); i++)
        if (m_pDescriptors[i])
            m_pDescriptors[i]->Dump(indent, dumpImplicits);
}

bool MP4DescriptorProperty::FindProperty(const char* name, MP4Property** ppProperty, uint32_t* pIndex)
{
    // Unnamed: the whole name goes to the fields of each descriptor in turn.
    if (!m_name || m_name[0] == '\0') {
        for (uint32_t i = 0; i < m_pDescriptors.Size(); i++)
            if (m_pDescriptors[i] && m_pDescriptors[i]->FindProperty(name, ppProperty, pIndex))
                return true;
        return false;
    }
    if (!name || name[0] == '\0')
        return false;

    // The first component matches when it equals m_name or is a beginning of it; "*" matches.
    size_t i = 0;
    if (name[0] == '*') {
        i = 1;
    } else {
        while (name[i] != '\0' && name[i] != '.' && name[i] != '[') {
            // A name longer than m_name fails here, because the terminator of m_name differs from
            // the extra character; the comparison therefore never runs past its end.
            if (name[i] != m_name[i])
                return false;
            i++;
        }
    }
    if (name[i] != '\0' && name[i] != '.' && name[i] != '[')
        return false;

    bool haveIndex = false;
    unsigned descrIndex = 0;
    const char* rest = name + i;
    if (*rest == '[') {
        // Brackets without a number, as in "x[]", count as no index.
        if (sscanf(rest + 1, "%u", &descrIndex) == 1) {
            if (descrIndex >= m_pDescriptors.Size())
                return false;
            haveIndex = true;
        }
        rest = strchr(rest, '.');
        if (!rest)
            rest = "";
    }

    if (log.verbosity() >= MP4_LOG_VERBOSE1)
        log.verbose1f("\"%s\": matched %s", FileName(), name);

    if (*rest == '.')
        rest++;
    if (*rest == '\0') {
        // An index picks a descriptor, which is not a property, so "x[1]" alone finds nothing,
        // while "x" gives the whole run and "x[1].y" searches the second descriptor.
        if (haveIndex)
            return false;
        *ppProperty = this;
        return true;
    }
    if (haveIndex)
        return m_pDescriptors[descrIndex] && m_pDescriptors[descrIndex]->FindProperty(rest, ppProperty, pIndex);
    for (uint32_t d = 0; d < m_pDescriptors.Size(); d++)
        if (m_pDescriptors[d] && m_pDescriptors[d]->FindProperty(rest, ppProperty, pIndex))
            return true;
    return false;
}

} // namespace mp4kit::impl

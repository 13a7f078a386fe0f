/*
 * Reads, writes and dumps a tagged, length-prefixed record whose content is an ordered list of
 * fields owned by the descriptor. Subclasses fill the list and override Mutate, which marks fields
 * implicit according to the values of others. Reading therefore goes header, leading fields,
 * Mutate, remaining fields, while writing and dumping call Mutate first. The payload start and
 * size stored by the header step bound the later field reads, so ReadDescriptor must come before
 * ReadProperties.
 */
#include "mp4kit/mp4descriptor.h"

#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"
#include "mp4kit/mp4property_descriptor.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

namespace mp4kit::impl {

MP4Descriptor::~MP4Descriptor()
{
    for (uint32_t i = 0; i < m_pProperties.Size(); i++)
        delete m_pProperties[i];
}

const char* MP4Descriptor::FileName()
{
    return m_parentAtom.GetOwnerFile().GetFilename();
}

// Takes ownership at once: if the array cannot grow, the field is deleted here, so a caller must
// not delete it again.
void MP4Descriptor::AddProperty(MP4Property* pProperty)
{
    MP4KIT_ASSERT(pProperty);
    try {
        m_pProperties.Add(pProperty);
    } catch (...) {
        delete pProperty;
        throw;
    }
}

MP4Property* MP4Descriptor::FindField(const char* name)
{
    MP4Property* pProperty = nullptr;
    for (uint32_t i = 0; i < m_pProperties.Size(); i++) {
        const char* n = m_pProperties[i]->GetName();
        if (n && strcmp(n, name) == 0) {
            pProperty = m_pProperties[i];
            break;
        }
    }
    MP4KIT_ASSERT(pProperty);
    return pProperty;
}

// Both ends are inclusive, and indexes past the last field are ignored.
void MP4Descriptor::SetFieldsImplicit(uint32_t first, uint32_t last, bool implicit)
{
    for (uint32_t i = first; i <= last && i < m_pProperties.Size(); i++)
        m_pProperties[i]->SetImplicit(implicit);
}

bool MP4Descriptor::FindProperty(const char* name, MP4Property** ppProperty, uint32_t* pIndex)
{
    for (uint32_t i = 0; i < m_pProperties.Size(); i++)
        if (m_pProperties[i]->FindProperty(name, ppProperty, pIndex))
            return true;
    return false;
}

void MP4Descriptor::Generate()
{
    for (uint32_t i = 0; i < m_pProperties.Size(); i++)
        m_pProperties[i]->Generate();
}

void MP4Descriptor::Read(MP4File& file)
{
    ReadDescriptor(file);
    // With a mutate point of 0 this reads nothing, and Mutate runs before any field is read.
    ReadProperties(file, 0, m_readMutatePoint);
    Mutate();
    ReadProperties(file, m_readMutatePoint);
    file.FlushReadBits();
}

void MP4Descriptor::ReadDescriptor(MP4File& file)
{
    if (log.verbosity() >= MP4_LOG_VERBOSE1)
        log.verbose1f("\"%s\": ReadDescriptor: pos = 0x%" PRIx64, FileName(), file.GetPosition());

    uint8_t tag;
    file.ReadBytes(&tag, 1);
    if (m_tag == 0)
        m_tag = tag;
    else
        MP4KIT_ASSERT(tag == m_tag);

    // One to four bytes of seven bits each, most significant first.
    uint32_t length = 0;
    // The bytes 0x81 0x05 give (1 << 7) | 5 = 133. Reading stops after four bytes even if the last
    // has its top bit set, so a length stays below 2^28.
    for (int i = 0; i < 4; i++) {
        uint8_t b;
        file.ReadBytes(&b, 1);
        length = (length << 7) | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    m_size = length;
    m_start = file.GetPosition();

    if (log.verbosity() >= MP4_LOG_VERBOSE1)
        log.verbose1f("\"%s\": ReadDescriptor: tag 0x%02x data size %u (0x%x)", FileName(), m_tag,
                      m_size, m_size);
}

void MP4Descriptor::ReadProperties(MP4File& file, uint32_t startIndex, uint32_t count)
{
    uint32_t numProperties = m_pProperties.Size();
    if (startIndex >= numProperties)
        return;
    // Comparing with the difference avoids adding startIndex to the default count 0xFFFFFFFF,
    // which would wrap.
    uint32_t n = count < numProperties - startIndex ? count : numProperties - startIndex;

    for (uint32_t i = startIndex; i < startIndex + n; i++) {
        MP4Property* pProperty = m_pProperties[i];
        // What is left of the payload; computed wide so that no position can wrap it.
        int64_t remaining = int64_t(m_size) - int64_t(file.GetPosition() - m_start);

        if (pProperty->GetType() == DescriptorProperty) {
            // Nested descriptors are bounded by what is left of this payload, and skipped without
            // error when nothing is left.
            if (remaining > 0) {
                static_cast<MP4DescriptorProperty*>(pProperty)->SetSizeLimit(uint64_t(remaining));
                pProperty->Read(file);
            }
            continue;
        }
        if (remaining < 0) {
            log.errorf("%s: \"%s\": Overran descriptor, tag %u data size %u property %u",
                       "ReadProperties", FileName(), unsigned(m_tag), m_size, i);
            throw new Exception("overran descriptor");
        }
        pProperty->Read(file);
        int32_t level = pProperty->GetType() == TableProperty ? MP4_LOG_VERBOSE2 : MP4_LOG_VERBOSE1;
        if (log.verbosity() >= level)
            pProperty->Dump(0, true);
    }
}

void MP4Descriptor::Write(MP4File& file)
{
    Mutate();
    uint32_t numProperties = m_pProperties.Size();
    if (numProperties == 0) {
        log.errorf("Warning: %s", "numProperties == 0");
        return;
    }

    file.WriteBytes(&m_tag, 1);
    uint64_t lengthPos = file.GetPosition();
    // Four bytes are reserved whatever the length turns out to be, so filling it in later moves no
    // payload.
    static const uint8_t placeholder[4] = {0x80, 0x80, 0x80, 0x00};
    file.WriteBytes(placeholder, 4);

    uint64_t startPos = file.GetPosition();
    for (uint32_t i = 0; i < numProperties; i++)
        m_pProperties[i]->Write(file);
    // Fills up the last byte: 3 pending bits get 5 zero bits. This must precede taking endPos, so
    // that the length covers the padding.
    if (file.GetNumWriteBits() != 0)
        file.WriteBits(0, uint8_t(8 - file.GetNumWriteBits()));

    uint64_t endPos = file.GetPosition();
    uint64_t length = endPos - startPos;
    if (length > 0x0FFFFFFF)
        throw new PlatformException("out of range: " + std::to_string(length), ERANGE);
    file.SetPosition(lengthPos);
    // A length of 300 becomes 0x80 0x80 0x82 0x2C, which ReadDescriptor turns back into (2 << 7) |
    // 44. The range check above keeps the first byte within seven bits.
    const uint8_t field[4] = {uint8_t(0x80 | (length >> 21)), uint8_t(0x80 | ((length >> 14) & 0x7F)),
                              uint8_t(0x80 | ((length >> 7) & 0x7F)), uint8_t(length & 0x7F)};
    file.WriteBytes(field, 4);
    file.SetPosition(endPos);
}

void MP4Descriptor::Dump(uint8_t indent, bool dumpImplicits)
{
    Mutate();
    uint32_t numProperties = m_pProperties.Size();
    if (numProperties == 0) {
        log.errorf("Warning: %s", "numProperties == 0");
        return;
    }
    for (uint32_t i = 0; i < numProperties; i++)
        m_pProperties[i]->Dump(indent, dumpImplicits);
}

} // namespace mp4kit::impl

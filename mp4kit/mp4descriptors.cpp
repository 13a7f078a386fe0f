/*
 * Defines the field layouts of the MPEG-4 descriptors and picks the class for a tag. Constructors
 * append fields in file order, and the other methods address them by position, so inserting or
 * moving a field means adjusting the indexes in Generate, Read, Mutate and the mutate point.
 * Mutate turns flag values into present or absent fields, both before writing and partway through
 * reading. Where a field's size or width depends on earlier data, the class replaces the base Read
 * and sets it before that field is reached.
 */
#include "mp4kit/mp4descriptors.h"

#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_descriptor.h"
#include "mp4kit/mp4property_string.h"

namespace mp4kit::impl {

namespace {

// Creates a field under the descriptor's parent atom and appends it. The descriptor owns the
// result; the returned pointer is just for further setup. The order of these calls fixes the index
// of each field.
template <typename P, typename... Args>
P* add(MP4Descriptor& d, Args&&... args)
{
    P* p = new P(d.GetParentAtom(), std::forward<Args>(args)...);
    d.AddProperty(p);
    return p;
}

// The cast is unchecked, so the index must belong to an integer or bitfield field. Pointing it at
// a string, bytes or descriptor field would be undefined behaviour.
MP4IntegerProperty& integer(MP4Descriptor& d, uint32_t index)
{
    return *static_cast<MP4IntegerProperty*>(d.GetProperty(index));
}

} // namespace

void ReadSizedBytesDescriptor(MP4Descriptor& descriptor, MP4File& file, uint32_t bytesIndex,
                              uint32_t sizeOffset)
{
    descriptor.ReadDescriptor(file);
    // A payload shorter than the leading fields gets an empty bytes field; reading the fields
    // then reports the overrun instead of wrapping the size.
    uint32_t size = descriptor.GetSize() > sizeOffset ? descriptor.GetSize() - sizeOffset : 0;
    // The size has to be set after the header, which supplies the payload length, and before the
    // fields are read. A payload of 10 bytes with 4 leading bytes leaves 6 for the bytes field.
    // Mutate is not called on this path, so it suits layouts without optional fields.
    static_cast<MP4BytesProperty*>(descriptor.GetProperty(bytesIndex))->SetValueSize(size);
    descriptor.ReadProperties(file);
    file.FlushReadBits();
}

// --- factory ---

MP4Descriptor* MP4DescriptorProperty::CreateDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
{
    // Stays null for tags without a class: 0x00, 0x12, 0x14 to 0x3F, 0x60 to 0x7F and 0xFF.
    // Callers must handle that result. Otherwise they receive a new object that nothing here keeps
    // hold of.
    MP4Descriptor* d = nullptr;
    switch (tag) {
    // Both tags share one layout, and the tag is passed on so that the object writes back the one
    // it was created for.
    case 0x01:
    case 0x11:
        d = new MP4ODescriptor(parentAtom, tag);
        break;
    case 0x02:
    case 0x10:
        d = new MP4IODescriptor(parentAtom, tag);
        break;
    case 0x03:
        d = new MP4ESDescriptor(parentAtom);
        break;
    case 0x04:
        d = new MP4DecConfigDescriptor(parentAtom);
        break;
    case 0x05:
    case 0x0B:
    case 0x0D:
        d = new MP4BytesDescriptor(parentAtom, tag);
        break;
    case 0x06:
        d = new MP4SLConfigDescriptor(parentAtom);
        break;
    case 0x07:
        d = new MP4ContentIdDescriptor(parentAtom);
        break;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0E:
    case 0x0F:
    case 0x13:
        d = new MP4BaseDescriptor(parentAtom, tag);
        break;
    case 0x0C:
        d = new MP4QosDescriptorBase(parentAtom, tag);
        break;
    case 0x40:
        d = new MP4ContentClassDescriptor(parentAtom, tag);
        break;
    case 0x41:
        d = new MP4KeywordDescriptor(parentAtom, tag);
        break;
    case 0x42:
        d = new MP4RatingDescriptor(parentAtom, tag);
        break;
    case 0x43:
        d = new MP4LanguageDescriptor(parentAtom, tag);
        break;
    case 0x44:
        d = new MP4ShortTextDescriptor(parentAtom, tag);
        break;
    case 0x45:
        d = new MP4ExpandedTextDescriptor(parentAtom, tag);
        break;
    case 0x46:
    case 0x48:
        d = new MP4CreatorDescriptor(parentAtom, tag);
        break;
    case 0x47:
    case 0x49:
        d = new MP4CreationDescriptor(parentAtom, tag);
        break;
    case 0x4A:
        d = new MP4SmpteCameraDescriptor(parentAtom, tag);
        break;
    default:
        // The named cases above take 0x40 to 0x4A, so this range covers the rest of the content
        // information tags up to 0x5F.
        if (tag >= 0x4B && tag <= 0x5F)
            d = new MP4UnknownOCIDescriptor(parentAtom, tag);
        else if (tag >= 0x80 && tag <= 0xFE)
            d = new MP4BytesDescriptor(parentAtom, tag);
        break;
    }
    if (d)
        d->SetTag(tag); // a descriptor that is generated rather than read still writes its tag
    return d;
}

// --- MP4BaseDescriptor ---

MP4BaseDescriptor::MP4BaseDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    // The tag alone decides the layout. None of these layouts has optional fields, so the base
    // class methods are enough.
    switch (tag) {
    case 0x08: {
        auto* language = add<MP4StringProperty>(*this, "languageCode");
        // Sets the code to a fixed three characters, unlike the two strings that follow.
        language->SetFixedLength(3);
        add<MP4StringProperty>(*this, "title", true);
        add<MP4StringProperty>(*this, "value", true);
        break;
    }
    case 0x09:
        add<MP4Integer16Property>(*this, "IPIESId");
        break;
    case 0x0A:
        add<MP4Integer8Property>(*this, "IPMPDescriptorId");
        break;
    case 0x0E:
        add<MP4Integer32Property>(*this, "id");
        break;
    case 0x0F:
        add<MP4Integer16Property>(*this, "refIndex");
        break;
    case 0x13:
        add<MP4Integer8Property>(*this, "profileLevelIndicationIndex");
        add<MP4Integer8Property>(*this, "ODProfileLevelIndication");
        add<MP4Integer8Property>(*this, "sceneProfileLevelIndication");
        add<MP4Integer8Property>(*this, "audioProfileLevelIndication");
        add<MP4Integer8Property>(*this, "visualProfileLevelIndication");
        add<MP4Integer8Property>(*this, "graphicsProfileLevelIndication");
        add<MP4Integer8Property>(*this, "MPEGJProfileLevelIndication");
        break;
    // Any other tag leaves the field list empty. Such a descriptor reads just its header, and
    // Write logs a warning and puts out nothing, not even the tag.
    default:
        break;
    }
}

// --- MP4BytesDescriptor ---

MP4BytesDescriptor::MP4BytesDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    // Field 0 takes the whole payload here, which is what the zero defaults of offset and index
    // describe.
    if (tag == 0x05) {
        add<MP4BytesProperty>(*this, "info");
    } else if (tag == 0x0B) {
        add<MP4Integer8Property>(*this, "IPMPDescriptorId");
        add<MP4Integer16Property>(*this, "IPMPSType");
        add<MP4BytesProperty>(*this, "IPMPData");
        // One byte of IPMPDescriptorId and two of IPMPSType come first, so a 20-byte payload
        // leaves 17 for IPMPData. Offset and index must be changed together with the fields above.
        m_size_offset = 3;
        m_bytes_index = 2;
    } else if (tag == 0x0D) {
        add<MP4Integer32Property>(*this, "formatIdentifier");
        add<MP4BytesProperty>(*this, "additionalIdentificationInfo");
        // The 32-bit formatIdentifier takes these four bytes, which makes the bytes field number
        // 1.
        m_size_offset = 4;
        m_bytes_index = 1;
    } else {
        add<MP4BytesProperty>(*this, "data");
    }
}

void MP4BytesDescriptor::Read(MP4File& file)
{
    ReadSizedBytesDescriptor(*this, file, m_bytes_index, m_size_offset);
}

// --- MP4ODescriptor and MP4IODescriptor ---

MP4ODescriptor::MP4ODescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    // The first three fields fill 16 bits (10 + 1 + 5), so the fields after them start on a byte
    // boundary.
    add<MP4BitfieldProperty>(*this, "objectDescriptorId", 10);
    add<MP4BitfieldProperty>(*this, "URLFlag", 1);
    add<MP4BitfieldProperty>(*this, "reserved", 5);
    add<MP4StringProperty>(*this, "URL", true);
    add<MP4DescriptorProperty>(*this, "esIds", 0x0F, 0x0F, true, false);
    add<MP4DescriptorProperty>(*this, "ociDescr", 0x40, 0x5F, false, false);
    add<MP4DescriptorProperty>(*this, "ipmpDescrPtr", 0x0A, 0x0A, false, false);
    add<MP4DescriptorProperty>(*this, "extDescr", 0x80, 0xFE, false, false);
    // Fields 0 and 1 are enough for Mutate, which needs URLFlag. The reserved bits are read after
    // it has run.
    m_readMutatePoint = 2;
}

void MP4ODescriptor::Generate()
{
    MP4Descriptor::Generate();
    // Sets all five reserved bits to one. The base Generate must run first, or it could replace
    // this value.
    integer(*this, 2).SetValue(31);
}

// A URL stands in place of the descriptor lists: with URLFlag set, field 3 is present and fields 4
// to 6 are absent, and the reverse without it. Field 7, extDescr, is left alone in both cases.
void MP4ODescriptor::Mutate()
{
    bool url = integer(*this, 1).GetValue() != 0;
    m_pProperties[3]->SetImplicit(!url);
    SetFieldsImplicit(4, 6, url);
}

MP4IODescriptor::MP4IODescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    // Again 16 bits before the first whole-byte field: 10 + 1 + 1 + 4.
    add<MP4BitfieldProperty>(*this, "objectDescriptorId", 10);
    add<MP4BitfieldProperty>(*this, "URLFlag", 1);
    add<MP4BitfieldProperty>(*this, "includeInlineProfileLevelFlag", 1);
    add<MP4BitfieldProperty>(*this, "reserved", 4);
    add<MP4StringProperty>(*this, "URL", true);
    add<MP4Integer8Property>(*this, "ODProfileLevelId");
    add<MP4Integer8Property>(*this, "sceneProfileLevelId");
    add<MP4Integer8Property>(*this, "audioProfileLevelId");
    add<MP4Integer8Property>(*this, "visualProfileLevelId");
    add<MP4Integer8Property>(*this, "graphicsProfileLevelId");
    add<MP4DescriptorProperty>(*this, "esIds", 0x0E, 0x0E, true, false);
    add<MP4DescriptorProperty>(*this, "ociDescr", 0x40, 0x5F, false, false);
    add<MP4DescriptorProperty>(*this, "ipmpDescrPtr", 0x0A, 0x0A, false, false);
    add<MP4DescriptorProperty>(*this, "extDescr", 0x80, 0xFE, false, false);
    m_readMutatePoint = 2;
}

void MP4IODescriptor::Generate()
{
    MP4Descriptor::Generate();
    integer(*this, 0).SetValue(1);
    // 15 sets all four reserved bits.
    integer(*this, 3).SetValue(15);
    // Fields 5 to 9 are the five profile level bytes, from ODProfileLevelId to
    // graphicsProfileLevelId.
    for (uint32_t i = 5; i <= 9; i++)
        integer(*this, i).SetValue(255);
}

// Same rule as in MP4ODescriptor, but the URL also replaces the profile levels: fields 5 to 12 run
// from ODProfileLevelId to ipmpDescrPtr. includeInlineProfileLevelFlag has no influence on which
// fields are present.
void MP4IODescriptor::Mutate()
{
    bool url = integer(*this, 1).GetValue() != 0;
    m_pProperties[4]->SetImplicit(!url);
    SetFieldsImplicit(5, 12, url);
}

// --- MP4ESDescriptor ---

MP4ESDescriptor::MP4ESDescriptor(MP4PropertyOwner& parentAtom) : MP4Descriptor(parentAtom, 0x03)
{
    add<MP4Integer16Property>(*this, "ESID");
    add<MP4BitfieldProperty>(*this, "streamDependenceFlag", 1);
    add<MP4BitfieldProperty>(*this, "URLFlag", 1);
    add<MP4BitfieldProperty>(*this, "OCRstreamFlag", 1);
    add<MP4BitfieldProperty>(*this, "streamPriority", 5);
    add<MP4Integer16Property>(*this, "dependsOnESID");
    add<MP4StringProperty>(*this, "URL", true);
    add<MP4Integer16Property>(*this, "OCRESID");
    add<MP4DescriptorProperty>(*this, "decConfigDescr", 0x04, 0x04, true, true);
    add<MP4DescriptorProperty>(*this, "slConfigDescr", 0x06, 0x06, true, true);
    add<MP4DescriptorProperty>(*this, "ipiPtr", 0x09, 0x09, false, true);
    add<MP4DescriptorProperty>(*this, "ipIds", 0x07, 0x08, false, false);
    add<MP4DescriptorProperty>(*this, "ipmpDescrPtr", 0x0A, 0x0A, false, false);
    add<MP4DescriptorProperty>(*this, "langDescr", 0x43, 0x43, false, false);
    add<MP4DescriptorProperty>(*this, "qosDescr", 0x0C, 0x0C, false, true);
    add<MP4DescriptorProperty>(*this, "regDescr", 0x0D, 0x0D, false, true);
    add<MP4DescriptorProperty>(*this, "extDescr", 0x80, 0xFE, false, false);
    // The five leading fields make up three bytes and include the flags that Mutate looks at. It
    // has to run before field 5, the first optional one.
    m_readMutatePoint = 5;
}

// Each of the flags 1, 2 and 3 controls one field four places further on: dependsOnESID, URL and
// OCRESID. They are independent, so all three fields may be present at once, in that order.
void MP4ESDescriptor::Mutate()
{
    m_pProperties[5]->SetImplicit(integer(*this, 1).GetValue() == 0);
    m_pProperties[6]->SetImplicit(integer(*this, 2).GetValue() == 0);
    m_pProperties[7]->SetImplicit(integer(*this, 3).GetValue() == 0);
}

// --- MP4DecConfigDescriptor ---

MP4DecConfigDescriptor::MP4DecConfigDescriptor(MP4PropertyOwner& parentAtom)
    : MP4Descriptor(parentAtom, 0x04)
{
    // The fields up to avgBitrate take 13 bytes: 1 for the type, 1 for the three small bitfields,
    // 3 for bufferSizeDB and 4 for each bitrate. Nothing is optional among them, so the mutate
    // point stays at 0.
    add<MP4Integer8Property>(*this, "objectTypeId");
    add<MP4BitfieldProperty>(*this, "streamType", 6);
    add<MP4BitfieldProperty>(*this, "upStream", 1);
    add<MP4BitfieldProperty>(*this, "reserved", 1);
    add<MP4BitfieldProperty>(*this, "bufferSizeDB", 24);
    add<MP4Integer32Property>(*this, "maxBitrate");
    add<MP4Integer32Property>(*this, "avgBitrate");
    add<MP4DescriptorProperty>(*this, "decSpecificInfo", 0x05, 0x05, false, true);
    add<MP4DescriptorProperty>(*this, "profileLevelIndicationIndexDescr", 0x13, 0x13, false, false);
}

void MP4DecConfigDescriptor::Generate()
{
    MP4Descriptor::Generate();
    // The reserved bit is written as one in a generated descriptor.
    integer(*this, 3).SetValue(1);
}

// --- MP4SLConfigDescriptor ---

MP4SLConfigDescriptor::MP4SLConfigDescriptor(MP4PropertyOwner& parentAtom)
    : MP4Descriptor(parentAtom, 0x06)
{
    // Field 0 selects between a predefined setup and an explicit one. Fields 1 to 18 are the
    // explicit settings, 19 to 21 depend on durationFlag, and 22 and 23 on the time stamp
    // settings.
    add<MP4Integer8Property>(*this, "predefined");
    add<MP4BitfieldProperty>(*this, "useAccessUnitStartFlag", 1);
    add<MP4BitfieldProperty>(*this, "useAccessUnitEndFlag", 1);
    add<MP4BitfieldProperty>(*this, "useRandomAccessPointFlag", 1);
    add<MP4BitfieldProperty>(*this, "hasRandomAccessUnitsOnlyFlag", 1);
    add<MP4BitfieldProperty>(*this, "usePaddingFlag", 1);
    add<MP4BitfieldProperty>(*this, "useTimeStampsFlag", 1);
    add<MP4BitfieldProperty>(*this, "useIdleFlag", 1);
    add<MP4BitfieldProperty>(*this, "durationFlag", 1);
    add<MP4Integer32Property>(*this, "timeStampResolution");
    add<MP4Integer32Property>(*this, "OCRResolution");
    add<MP4Integer8Property>(*this, "timeStampLength");
    add<MP4Integer8Property>(*this, "OCRLength");
    add<MP4Integer8Property>(*this, "AULength");
    add<MP4Integer8Property>(*this, "instantBitrateLength");
    add<MP4BitfieldProperty>(*this, "degradationPriortyLength", 4);
    add<MP4BitfieldProperty>(*this, "AUSeqNumLength", 5);
    add<MP4BitfieldProperty>(*this, "packetSeqNumLength", 5);
    add<MP4BitfieldProperty>(*this, "reserved", 2);
    add<MP4Integer32Property>(*this, "timeScale");
    add<MP4Integer16Property>(*this, "accessUnitDuration");
    add<MP4Integer16Property>(*this, "compositionUnitDuration");
    // 64 bits is the widest case; Mutate narrows both start fields to timeStampLength whenever
    // they are present.
    add<MP4BitfieldProperty>(*this, "startDecodingTimeStamp", 64);
    add<MP4BitfieldProperty>(*this, "startCompositionTimeStamp", 64);
}

void MP4SLConfigDescriptor::Generate()
{
    MP4Descriptor::Generate();
    // Mutate treats a nonzero value as predefined, so a generated descriptor writes this byte and
    // leaves out fields 1 to 18.
    integer(*this, 0).SetValue(2);
    integer(*this, 6).SetValue(1);
    integer(*this, 18).SetValue(3);
}

// Replaces the base Read because one mutate point does not fit: how many fields precede Mutate
// depends on the first byte. Explicit settings must be read before Mutate, which takes the
// presence and width of the later fields from them.
void MP4SLConfigDescriptor::Read(MP4File& file)
{
    ReadDescriptor(file);
    ReadProperties(file, 0, 1);
    // Starting at 1, a count of 18 ends with field 18, the reserved bits. For a predefined setup
    // these fields are not in the file.
    if (integer(*this, 0).GetValue() == 0)
        ReadProperties(file, 1, 18);
    Mutate();
    ReadProperties(file, 19);
    file.FlushReadBits();
}

void MP4SLConfigDescriptor::Mutate()
{
    uint64_t predefined = integer(*this, 0).GetValue();
    if (predefined != 0) {
        // Hides everything after field 0. The steps below this branch then decide again about
        // fields 19 to 23, so their order matters.
        SetFieldsImplicit(1, 23, true);
        if (predefined == 1) {
            // Field 6 is useTimeStampsFlag, 9 timeStampResolution and 11 timeStampLength. With the
            // flag at 0, both start time stamps stay absent although the length is 32.
            integer(*this, 6).SetValue(0);
            integer(*this, 9).SetValue(1000);
            integer(*this, 11).SetValue(32);
        } else if (predefined == 2) {
            // The flag alone does not bring in the start time stamps; timeStampLength must be
            // nonzero as well.
            integer(*this, 6).SetValue(1);
        }
    } else {
        SetFieldsImplicit(1, 18, false);
        // Forces both reserved bits to one, replacing whatever was read from the file.
        integer(*this, 18).SetValue(3);
    }

    bool durations = integer(*this, 8).GetValue() != 0;
    SetFieldsImplicit(19, 21, !durations);

    uint64_t timeStampLength = integer(*this, 11).GetValue();
    bool timeStamps = integer(*this, 6).GetValue() != 0 && timeStampLength != 0;
    // timeStampLength is an 8-bit field and can hold up to 255, so it is limited to the 64 bits
    // declared for these fields: 33 stays 33, 200 becomes 64. Two 33-bit values end two bits into
    // a byte; Write pads the other six bits and Read drops them.
    uint8_t bits = uint8_t(timeStampLength < 64 ? timeStampLength : 64);
    for (uint32_t i = 22; i <= 23; i++) {
        m_pProperties[i]->SetImplicit(!timeStamps);
        if (timeStamps)
            static_cast<MP4BitfieldProperty*>(m_pProperties[i])->SetNumBits(bits);
    }
}

// --- MP4ContentIdDescriptor ---

MP4ContentIdDescriptor::MP4ContentIdDescriptor(MP4PropertyOwner& parentAtom)
    : MP4Descriptor(parentAtom, 0x07)
{
    // The first five fields share a single byte (2 + 1 + 1 + 1 + 3 bits), which Read counts as
    // part of the space taken before contentId.
    add<MP4BitfieldProperty>(*this, "compatibility", 2);
    add<MP4BitfieldProperty>(*this, "contentTypeFlag", 1);
    add<MP4BitfieldProperty>(*this, "contentIdFlag", 1);
    add<MP4BitfieldProperty>(*this, "protectedContent", 1);
    add<MP4BitfieldProperty>(*this, "reserved", 3);
    add<MP4Integer8Property>(*this, "contentType");
    add<MP4Integer8Property>(*this, "contentIdType");
    add<MP4BytesProperty>(*this, "contentId");
}

// Works in stages: compatibility first, then the flags, then the optional fields. Mutate and the
// size of contentId both need the flags, so neither can come earlier.
void MP4ContentIdDescriptor::Read(MP4File& file)
{
    ReadDescriptor(file);
    ReadProperties(file, 0, 1);
    if (integer(*this, 0).GetValue() != 0) {
        // Only the first field is kept; the rest of the payload is left unread.
        log.verbose1f("incompatible content id descriptor");
        // Just two bits of the flags byte have been used; this drops the remaining six so that
        // later reads start on a whole byte. Mutate has not run, so the optional fields keep their
        // earlier implicit state.
        file.FlushReadBits();
        return;
    }
    ReadProperties(file, 1, 4);
    Mutate();
    if (integer(*this, 2).GetValue() != 0) {
        // Counts the flags byte and contentIdType, plus contentType if its flag is set. With both
        // flags set, a 10-byte payload leaves 7 bytes for contentId. A payload shorter than this
        // count gives size 0 instead of wrapping.
        uint32_t taken = 2 + (integer(*this, 1).GetValue() != 0 ? 1 : 0);
        uint32_t size = m_size > taken ? m_size - taken : 0;
        static_cast<MP4BytesProperty*>(m_pProperties[7])->SetValueSize(size);
    }
    ReadProperties(file, 5);
    file.FlushReadBits();
}

// contentType follows its own flag, while contentIdType and contentId appear or vanish together
// under contentIdFlag.
void MP4ContentIdDescriptor::Mutate()
{
    m_pProperties[5]->SetImplicit(integer(*this, 1).GetValue() == 0);
    bool contentId = integer(*this, 2).GetValue() != 0;
    m_pProperties[6]->SetImplicit(!contentId);
    m_pProperties[7]->SetImplicit(!contentId);
}

} // namespace mp4kit::impl

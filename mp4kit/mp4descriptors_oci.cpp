// QoS descriptors with their qualifiers, and the object content information descriptors.

#include "mp4kit/mp4descriptors.h"

#include "mp4kit/mp4file.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_descriptor.h"
#include "mp4kit/mp4property_string.h"
#include "mp4kit/mp4property_table.h"

namespace mp4kit::impl {

namespace {

// Builds a property bound to the descriptor's parent atom and appends it. The order of the add
// calls in a constructor is therefore the order of the fields, and the index arithmetic in
// addTable depends on it.
template <typename P, typename... Args>
P* add(MP4Descriptor& d, Args&&... args)
{
    P* p = new P(d.GetParentAtom(), std::forward<Args>(args)...);
    d.AddProperty(p);
    return p;
}

// Counterpart of add for the columns of a table. If the table's AddProperty throws, the new column
// has no owner yet, so it is deleted here before the exception goes on; after a normal return it
// belongs to the table.
template <typename P, typename... Args>
P* column(MP4TableProperty& t, Args&&... args)
{
    P* p = new P(t.GetParentAtom(), std::forward<Args>(args)...);
    try {
        t.AddProperty(p);
    } catch (...) {
        delete p;
        throw;
    }
    return p;
}

MP4StringProperty* addLanguageCode(MP4Descriptor& d)
{
    auto* p = add<MP4StringProperty>(d, "languageCode");
    p->SetFixedLength(3);
    return p;
}

// A table whose row count is the integer field just added before it.
template <typename Table = MP4TableProperty>
Table* addTable(MP4Descriptor& d, const char* name)
{
    // The count must be the last property added so far: nothing may come between it and the table,
    // and the unchecked cast needs an integer property there. On a descriptor with no properties
    // the index would wrap below zero.
    auto* count = static_cast<MP4IntegerProperty*>(d.GetProperty(d.GetNumberOfProperties() - 1));
    return add<Table>(d, name, count);
}

} // namespace

// --- QoS ---

MP4QosDescriptorBase::MP4QosDescriptorBase(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    // One class serves both the descriptor and its qualifiers, so the tag decides the fields: 0x0C
    // gets predefined and the nested list, the other cases a single value. A tag without a case
    // leaves the descriptor without properties.
    switch (tag) {
    case 0x0C:
        add<MP4Integer8Property>(*this, "predefined");
        add<MP4QosQualifierProperty>(*this, "qualifiers", 0x01, 0xFF, false, false);
        break;
    case 0x01:
        add<MP4Integer32Property>(*this, "maxDelay");
        break;
    case 0x02:
        add<MP4Integer32Property>(*this, "prefMaxDelay");
        break;
    case 0x03:
        add<MP4Float32Property>(*this, "lossProb");
        break;
    case 0x04:
        add<MP4Integer32Property>(*this, "maxGapLoss");
        break;
    case 0x41:
        add<MP4Integer32Property>(*this, "maxAUSize");
        break;
    case 0x42:
        add<MP4Integer32Property>(*this, "avgAUSize");
        break;
    case 0x43:
        add<MP4Integer32Property>(*this, "maxAURate");
        break;
    default:
        break;
    }
}

MP4UnknownQosQualifier::MP4UnknownQosQualifier(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    add<MP4BytesProperty>(*this, "data");
}

void MP4UnknownQosQualifier::Read(MP4File& file)
{
    // The bytes field is property 0 and no fixed fields come before it, so both numbers are 0 and
    // the whole body goes into data.
    ReadSizedBytesDescriptor(*this, file, 0, 0);
}

// The known tags must match the single-value cases in the MP4QosDescriptorBase constructor; a tag
// listed here but not there would give a descriptor without fields. Other tags, 0x0C among them,
// keep their content as raw bytes.
MP4Descriptor* MP4QosQualifierProperty::CreateDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
{
    switch (tag) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x41:
    case 0x42:
    case 0x43:
        return new MP4QosDescriptorBase(parentAtom, tag);
    default:
        return new MP4UnknownQosQualifier(parentAtom, tag);
    }
}

// --- object content information ---

MP4ContentClassDescriptor::MP4ContentClassDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    add<MP4Integer32Property>(*this, "classificationEntity");
    add<MP4Integer16Property>(*this, "classificationTable");
    add<MP4BytesProperty>(*this, "contentClassificationData");
}

void MP4ContentClassDescriptor::Read(MP4File& file)
{
    // 2 is the index of contentClassificationData, and 6 is the size of the two fields before it:
    // 4 bytes of entity plus 2 of table. Both change if a field is added in front.
    ReadSizedBytesDescriptor(*this, file, 2, 6);
}

MP4KeywordDescriptor::MP4KeywordDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    addLanguageCode(*this);
    add<MP4BitfieldProperty>(*this, "isUTF8String", 1);
    add<MP4BitfieldProperty>(*this, "reserved", 7);
    add<MP4Integer8Property>(*this, "keywordCount");
    auto* keywords = addTable(*this, "keywords");
    column<MP4StringProperty>(*keywords, "string", true);
    // isUTF8String is property 1, so a point of 2 lies just past it and ahead of the keywords.
    // Mutate needs the flag's value, and the strings need the form that Mutate sets.
    m_readMutatePoint = 2;
}

namespace {
// Text fields are UTF-16 when the descriptor's isUTF8String flag is 0.
void selectTextForm(MP4Descriptor& d, MP4Property* isUtf8, std::initializer_list<MP4Property*> texts)
{
    bool unicode = static_cast<MP4IntegerProperty*>(isUtf8)->GetValue() == 0;
    for (MP4Property* p : texts)
        static_cast<MP4StringProperty*>(p)->SetUnicode(unicode);
    (void)d;
}

MP4Property* tableColumn(MP4Property* table, uint32_t index)
{
    // Columns are numbered in the order of the column calls in the constructor, starting at 0, so
    // reordering those calls changes what the Mutate methods pick.
    return static_cast<MP4TableProperty*>(table)->GetProperty(index);
}
} // namespace

void MP4KeywordDescriptor::Mutate()
{
    // One column property holds the strings of all rows, so setting the form once covers the whole
    // keyword list.
    selectTextForm(*this, FindField("isUTF8String"), {tableColumn(FindField("keywords"), 0)});
}

MP4RatingDescriptor::MP4RatingDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    add<MP4Integer32Property>(*this, "ratingEntity");
    add<MP4Integer16Property>(*this, "ratingCriteria");
    add<MP4BytesProperty>(*this, "ratingInfo");
}

void MP4RatingDescriptor::Read(MP4File& file)
{
    // Same layout as the content class descriptor: ratingInfo is property 2, after 4 + 2 = 6 bytes
    // of fixed fields.
    ReadSizedBytesDescriptor(*this, file, 2, 6);
}

MP4LanguageDescriptor::MP4LanguageDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    addLanguageCode(*this);
}

MP4ShortTextDescriptor::MP4ShortTextDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    addLanguageCode(*this);
    add<MP4BitfieldProperty>(*this, "isUTF8String", 1);
    add<MP4BitfieldProperty>(*this, "reserved", 7);
    add<MP4StringProperty>(*this, "eventName", true);
    add<MP4StringProperty>(*this, "eventText", true);
    m_readMutatePoint = 2;
}

void MP4ShortTextDescriptor::Mutate()
{
    selectTextForm(*this, FindField("isUTF8String"), {FindField("eventName"), FindField("eventText")});
}

MP4ExpandedTextDescriptor::MP4ExpandedTextDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    addLanguageCode(*this);
    add<MP4BitfieldProperty>(*this, "isUTF8String", 1);
    add<MP4BitfieldProperty>(*this, "reserved", 7);
    add<MP4Integer8Property>(*this, "itemCount");
    // Has to follow itemCount directly, because addTable takes the last property as the row count.
    auto* items = addTable(*this, "items");
    column<MP4StringProperty>(*items, "itemDescription", true);
    column<MP4StringProperty>(*items, "itemText", true);
    auto* nonItemText = add<MP4StringProperty>(*this, "nonItemText");
    nonItemText->SetExpandedCountFormat(true); // only counted text uses it
    m_readMutatePoint = 2;
}

void MP4ExpandedTextDescriptor::Mutate()
{
    MP4Property* items = FindField("items");
    // The flag governs the two table columns and the text outside the table alike, so the three
    // are switched together.
    selectTextForm(*this, FindField("isUTF8String"),
                   {tableColumn(items, 0), tableColumn(items, 1), FindField("nonItemText")});
}

MP4CreatorDescriptor::MP4CreatorDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    add<MP4Integer8Property>(*this, "creatorCount");
    // Here the flag is a column, with one value per creator, so a single descriptor-wide choice by
    // selectTextForm does not fit. That is why the class uses its own table type and sets no
    // mutate point.
    auto* creators = addTable<MP4CreatorTableProperty>(*this, "creators");
    auto* language = column<MP4StringProperty>(*creators, "languageCode");
    // Set by hand because addLanguageCode adds to a descriptor, not to a table.
    language->SetFixedLength(3);
    column<MP4BitfieldProperty>(*creators, "isUTF8String", 1);
    column<MP4BitfieldProperty>(*creators, "reserved", 7);
    column<MP4StringProperty>(*creators, "name", true);
}

MP4CreationDescriptor::MP4CreationDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    // 40 bits fill exactly 5 bytes, so the field ends on a byte boundary.
    add<MP4BitfieldProperty>(*this, "contentCreationDate", 40);
}

MP4SmpteCameraDescriptor::MP4SmpteCameraDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    // An 8-bit count limits the table to 255 rows; each row takes 1 + 4 = 5 bytes.
    add<MP4Integer8Property>(*this, "parameterCount");
    auto* parameters = addTable(*this, "parameters");
    column<MP4Integer8Property>(*parameters, "id");
    column<MP4Integer32Property>(*parameters, "value");
}

MP4UnknownOCIDescriptor::MP4UnknownOCIDescriptor(MP4PropertyOwner& parentAtom, uint8_t tag)
    : MP4Descriptor(parentAtom, tag)
{
    add<MP4BytesProperty>(*this, "data");
}

void MP4UnknownOCIDescriptor::Read(MP4File& file)
{
    ReadSizedBytesDescriptor(*this, file, 0, 0);
}

} // namespace mp4kit::impl

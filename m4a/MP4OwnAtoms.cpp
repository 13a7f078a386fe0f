/*
 * Property layouts of four boxes. Each constructor adds its properties in the order of the box's
 * fields, version and flags first. The decoder configuration and channel layout boxes get their
 * bytes at construction, while the two grouping boxes start with no rows and are filled by their
 * creator through the property names.
 */
#include "m4a/MP4OwnAtoms.h"

#include "mp4kit/mp4property.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_table.h"

using namespace mp4kit::impl;

MP4AlacAtom::MP4AlacAtom(MP4File& file, const uint8_t config[24]) : MP4Atom(file, "alac")
{
    AddVersionAndFlags();
    auto* decoderConfig = new MP4BytesProperty(*this, "decoderConfig", 24);
    AddProperty(decoderConfig);
    decoderConfig->SetValue(config, 24);
}

MP4ChanAtom::MP4ChanAtom(MP4File& file, const uint8_t layout[12]) : MP4Atom(file, "chan")
{
    AddVersionAndFlags();
    auto* channelLayout = new MP4BytesProperty(*this, "channelLayout", 12);
    AddProperty(channelLayout);
    channelLayout->SetValue(layout, 12);
}

MP4SbgpAtom::MP4SbgpAtom(MP4File& file) : MP4Atom(file, "sbgp")
{
    AddVersionAndFlags();
    AddProperty(new MP4Integer32Property(*this, "groupingType"));
    auto* count = new MP4Integer32Property(*this, "entryCount");
    AddProperty(count);
    // The table is tied to the count property, so whoever adds a row must raise entryCount too.
    auto* entries = new MP4TableProperty(*this, "entries", count);
    AddProperty(entries);
    entries->AddProperty(new MP4Integer32Property(*this, "sampleCount"));
    entries->AddProperty(new MP4Integer32Property(*this, "groupDescriptionIndex"));
}

MP4SgpdAtom::MP4SgpdAtom(MP4File& file) : MP4Atom(file, "sgpd")
{
    AddVersionAndFlags();
    AddProperty(new MP4Integer32Property(*this, "groupingType"));
    AddProperty(new MP4Integer32Property(*this, "defaultLength"));
    auto* count = new MP4Integer32Property(*this, "entryCount");
    AddProperty(count);
    auto* entries = new MP4TableProperty(*this, "entries", count);
    AddProperty(entries);
    // One 16-bit column makes a row 2 bytes long, the length the sink stores in defaultLength.
    entries->AddProperty(new MP4Integer16Property(*this, "rollDistance"));
}

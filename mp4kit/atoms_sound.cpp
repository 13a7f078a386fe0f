// Audio sample entries: the QuickTime sound description in its versions 0, 1 and 2.

#include "mp4kit/atoms.h"
#include "mp4kit/mp4atom_props.h"

namespace mp4kit::impl {

// Adds only the 16 bytes shared by every version of the sound description: 6 reserved, 2 for the
// data reference, 2 for the version and 6 reserved. Generate and Read append the rest once the
// version is known, so these keep indices 0 to 3.
MP4SoundAtom::MP4SoundAtom(MP4File& file, const char* type) : MP4Atom(file, type)
{
    AddReserved(*this, "reserved1", 6);
    AddProperty(new MP4Integer16Property(*this, "dataReferenceIndex"));
    AddProperty(new MP4Integer16Property(*this, "soundVersion"));
    AddReserved(*this, "reserved2", 6);

    switch (ATOMID(m_type)) {
    case ATOMID("mp4a"):
        ExpectChildAtom("esds", true, true);
        ExpectChildAtom("wave", false, true);
        break;
    case ATOMID("alac"):
        ExpectChildAtom("alac", false, false);
        break;
    case ATOMID("fLaC"):
        ExpectChildAtom("dfLa", false, false);
        break;
    default:
        break;
    }
}

// Appends the fields that follow the common part: 12 bytes for version 0, 16 more for version 1,
// and 48 for version 2. Another version adds nothing. timeScale and channels exist in each known
// layout but differ in type or width, so code using them must take the version into account.
void MP4SoundAtom::AddVersionProperties(uint8_t version)
{
    auto u16 = [this](const char* name) { AddProperty(new MP4Integer16Property(*this, name)); };
    auto u32 = [this](const char* name) { AddProperty(new MP4Integer32Property(*this, name)); };

    if (version == 0 || version == 1) {
        u16("channels");
        u16("sampleSize");
        u16("compressionId");
        u16("packetSize");
        u32("timeScale"); // 16.16 fixed point
        if (version == 1) {
            u32("samplesPerPacket");
            u32("bytesPerPacket");
            u32("bytesPerFrame");
            u32("bytesPerSample");
        }
    } else if (version == 2) {
        u16("always3");
        u16("always16");
        u16("alwaysMinus2");
        u16("always0");
        u32("always65536");
        u32("sizeOfStructOnly");
        AddProperty(new MP4Float64Property(*this, "timeScale"));
        u32("channels");
        u32("always7F000000");
        u32("constBitsPerChannel");
        u32("formatSpecificFlags");
        u32("constBytesPerAudioPacket");
        u32("constLPCMFramesPerAudioPacket");
    }
}

// "lpcm" is created as version 2, the other types as version 0. The version's fields are appended
// after the base Generate, so it doesn't reach them, and their defaults are set here by name. For
// "lpcm", the rate, channel count and sample layout are left to the caller.
void MP4SoundAtom::Generate()
{
    bool isLpcm = ATOMID(m_type) == ATOMID("lpcm");
    MP4Atom::Generate();

    uint8_t version = isLpcm ? 2 : 0;
    static_cast<MP4IntegerProperty*>(m_pProperties[1])->SetValue(1);
    static_cast<MP4IntegerProperty*>(m_pProperties[2])->SetValue(version);
    AddVersionProperties(version);

    static const uint8_t zeros[6] = {};
    ForceBytesValue(m_pProperties[3], zeros, sizeof(zeros));

    auto set = [this](const char* name, uint64_t value) { FindIntegerOwnProperty(name)->SetValue(value); };
    // alwaysMinus2 is -2 in 16 bits, hence 0xFFFE. The struct size of 72 is the 8-byte atom
    // header, the 16 common bytes and the 48 bytes of version 2.
    if (isLpcm) {
        set("always3", 3);
        set("always16", 16);
        set("alwaysMinus2", 0xFFFE);
        set("always0", 0);
        set("always65536", 0x00010000);
        set("sizeOfStructOnly", 72);
        set("always7F000000", 0x7F000000);
        set("constLPCMFramesPerAudioPacket", 1);
    } else {
        set("channels", 2);
        set("sampleSize", 16);
        set("compressionId", 0);
    }
}

void MP4SoundAtom::Read()
{
    if (m_pParentAtom && ATOMID(m_pParentAtom->GetType()) == ATOMID("stsd")) {
        // Stops after soundVersion, which decides the layout. The second call resumes at index 3,
        // reserved2, and goes on through the fields just added.
        ReadProperties(0, 3);
        uint8_t version = uint8_t(static_cast<MP4IntegerProperty*>(m_pProperties[2])->GetValue());
        AddVersionProperties(version);
        ReadProperties(3);
    } else {
        // A box nested in a sample entry ('mp4a' in 'wave', the inner 'alac'): none of the
        // sound-description fields. The inner 'alac' keeps its payload as the decoder config.
        DeleteProperties();
        if (ATOMID(m_type) == ATOMID("alac")) {
            // With the constructor's fields deleted this is property 0, and it takes the whole
            // payload, so no bytes are left for the child reading below.
            AddProperty(new MP4BytesProperty(*this, "decoderConfig", PayloadSize32("decoderConfig")));
            ReadProperties();
        }
    }
    if (m_pExpectedChildren.Size() > 0)
        ReadChildAtoms();
    // Entries without expected children may still carry boxes (a QuickTime channel layout, for
    // one): keep them as they are.
    KeepRemainingBytes();
    // Has to stay last: once the position is at the end of the atom, leftover bytes could no
    // longer be collected.
    Skip();
}

} // namespace mp4kit::impl

// Sample entries beyond audio (encrypted, MPEG-4 systems and visual, H.263, AMR, hint) and
// their small configuration boxes.

#include "mp4kit/atoms.h"
#include "mp4kit/mp4atom_props.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"

#include <cinttypes>
#include <cstring>
#include <string>

namespace mp4kit::impl {

namespace {

// 2 channels and 16 bits per sample in the layout of an audio entry's reserved bytes.
const uint8_t kAudioReserved[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x10, 0, 0, 0, 0};
// 72 dpi both ways (16.16), 4 zero bytes, one frame per sample.
const uint8_t kVideoResolution[14] = {0x00, 0x48, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
// Depth 24 and the pre-defined colour table -1.
const uint8_t kVideoDepth[4] = {0x00, 0x18, 0xFF, 0xFF};

// Takes property indices 0 and 1 and the first 8 bytes of the entry. It has to run before any
// other field is added, because the Generate methods address properties by position.
void AddEntryHead(MP4Atom& atom)
{
    atom.AddReserved(atom, "reserved1", 6);
    atom.AddProperty(new MP4Integer16Property(atom, "dataReferenceIndex"));
}

// reserved2 (16), timeScale (u16), reserved3 (2): the audio entries of this file.
void AddAudioFields(MP4Atom& atom)
{
    AddEntryHead(atom);
    // Index 2, filled from kAudioReserved when an entry is generated, so this size and that
    // array's must stay equal. With the head, the audio fields come to 8 + 16 + 2 + 2 = 28 bytes.
    atom.AddReserved(atom, "reserved2", 16);
    atom.AddProperty(new MP4Integer16Property(atom, "timeScale"));
    atom.AddReserved(atom, "reserved3", 2);
}

// Lays out 78 bytes: head 8, reserved2 16, width and height 4, reserved3 14, name 32, reserved4 4.
// GenerateVisual reaches reserved3 as index 5 and reserved4 as index 7, so a field inserted before
// them shifts those numbers.
void AddVisualFields(MP4Atom& atom)
{
    AddEntryHead(atom);
    atom.AddReserved(atom, "reserved2", 16);
    atom.AddProperty(new MP4Integer16Property(atom, "width"));
    atom.AddProperty(new MP4Integer16Property(atom, "height"));
    atom.AddReserved(atom, "reserved3", 14);
    MP4StringProperty* pName = new MP4StringProperty(atom, "compressorName", true);
    pName->SetFixedLength(32);
    pName->SetValue("");
    atom.AddProperty(pName);
    atom.AddReserved(atom, "reserved4", 4);
}

// Data references are numbered from 1, so 1 names the first entry of 'dref'. The cast holds only
// for atoms whose constructor began with AddEntryHead.
void SetDataReferenceIndex(MP4Atom& atom)
{
    static_cast<MP4IntegerProperty*>(atom.GetProperty(1))->SetValue(1);
}

// Stores bytes in a read-only reserved field, lifting the mark for the change.
void SetReserved(MP4Property* property, const uint8_t* value, uint32_t size)
{
    property->SetReadOnly(false);
    static_cast<MP4BytesProperty*>(property)->SetValue(value, size);
    property->SetReadOnly(true);
}

// Runs after MP4Atom::Generate in its callers, so these values have the last word. Width, height
// and compressorName are not touched here.
void GenerateVisual(MP4Atom& atom)
{
    SetDataReferenceIndex(atom);
    SetReserved(atom.GetProperty(5), kVideoResolution, sizeof(kVideoResolution));
    SetReserved(atom.GetProperty(7), kVideoDepth, sizeof(kVideoDepth));
}

// The vendor "m4ip" and decoder version 1 of 'd263' and 'damr'.
void GenerateDecoderInfo(MP4Atom& atom)
{
    static_cast<MP4IntegerProperty*>(atom.GetProperty(0))->SetValue(0x6D346970);
    static_cast<MP4IntegerProperty*>(atom.GetProperty(1))->SetValue(1);
}

} // namespace

// --- audio and systems entries -------------------------------------------------------------------

MP4EncaAtom::MP4EncaAtom(MP4File& file) : MP4Atom(file, "enca")
{
    AddAudioFields(*this);
    ExpectChildAtom("esds", true, true);
    ExpectChildAtom("sinf", true, true);
}

void MP4EncaAtom::Generate()
{
    MP4Atom::Generate();
    SetDataReferenceIndex(*this);
    SetReserved(m_pProperties[2], kAudioReserved, sizeof(kAudioReserved));
}

// The type comes from the caller; the fields are those of 'enca', and only the expected child
// differs.
MP4AmrAtom::MP4AmrAtom(MP4File& file, const char* type) : MP4Atom(file, type)
{
    AddAudioFields(*this);
    ExpectChildAtom("damr", true, true);
}

void MP4AmrAtom::Generate()
{
    MP4Atom::Generate();
    SetDataReferenceIndex(*this);
    SetReserved(m_pProperties[2], kAudioReserved, sizeof(kAudioReserved));
}

MP4Mp4sAtom::MP4Mp4sAtom(MP4File& file) : MP4Atom(file, "mp4s")
{
    AddEntryHead(*this);
    ExpectChildAtom("esds", true, true);
}

void MP4Mp4sAtom::Generate()
{
    MP4Atom::Generate();
    SetDataReferenceIndex(*this);
}

MP4HrefAtom::MP4HrefAtom(MP4File& file) : MP4Atom(file, "href")
{
    AddEntryHead(*this);
    ExpectChildAtom("burl", false, true);
}

void MP4HrefAtom::Generate()
{
    MP4Atom::Generate();
    SetDataReferenceIndex(*this);
}

// --- visual entries ------------------------------------------------------------------------------

MP4Mp4vAtom::MP4Mp4vAtom(MP4File& file) : MP4Atom(file, "mp4v")
{
    AddVisualFields(*this);
    ExpectChildAtom("colr", false, true);
    ExpectChildAtom("esds", true, true);
    ExpectChildAtom("pasp", false, true);
}

void MP4Mp4vAtom::Generate()
{
    MP4Atom::Generate();
    GenerateVisual(*this);
}

MP4EncvAtom::MP4EncvAtom(MP4File& file) : MP4Atom(file, "encv")
{
    AddVisualFields(*this);
    ExpectChildAtom("esds", true, true);
    ExpectChildAtom("sinf", true, true);
    ExpectChildAtom("avcC", false, true);
}

void MP4EncvAtom::Generate()
{
    MP4Atom::Generate();
    GenerateVisual(*this);
}

MP4S263Atom::MP4S263Atom(MP4File& file) : MP4Atom(file, "s263")
{
    AddEntryHead(*this);
    AddReserved(*this, "reserved2", 16);
    AddProperty(new MP4Integer16Property(*this, "width"));
    AddProperty(new MP4Integer16Property(*this, "height"));
    // Spans what AddVisualFields splits into reserved3, compressorName and reserved4: 14 + 32 + 4
    // = 50. Both layouts are 78 bytes long, but here the whole run is one property, index 5.
    AddReserved(*this, "reserved3", 50);
    ExpectChildAtom("d263", true, true);
}

void MP4S263Atom::Generate()
{
    MP4Atom::Generate();
    SetDataReferenceIndex(*this);
    // Starts as all zeros, so bytes 14 to 45, where the other visual entries hold the compressor
    // name, stay empty. The last four bytes then go to offset 14 + 32 = 46.
    uint8_t reserved[50] = {};
    memcpy(reserved, kVideoResolution, sizeof(kVideoResolution));
    const uint8_t depth[4] = {0x00, 0x24, 0xFF, 0xFF};
    memcpy(reserved + 46, depth, sizeof(depth));
    SetReserved(m_pProperties[5], reserved, sizeof(reserved));
}

// --- hint entry and SDP box ----------------------------------------------------------------------

MP4RtpAtom::MP4RtpAtom(MP4File& file) : MP4Atom(file, "rtp ") {}

// Adds indices 2, 3 and 4 behind the head; Generate sets the two version fields by these numbers.
void MP4RtpAtom::AddSampleEntryProperties()
{
    AddEntryHead(*this);
    AddProperty(new MP4Integer16Property(*this, "hintTrackVersion"));
    AddProperty(new MP4Integer16Property(*this, "highestCompatibleVersion"));
    AddProperty(new MP4Integer32Property(*this, "maxPacketSize"));
    ExpectChildAtom("tims", true, true);
    ExpectChildAtom("tsro", false, true);
    ExpectChildAtom("snro", false, true);
}

void MP4RtpAtom::AddSdpProperties()
{
    MP4StringProperty* pFormat = new MP4StringProperty(*this, "descriptionFormat");
    pFormat->SetFixedLength(4);
    AddProperty(pFormat);
    AddProperty(new MP4StringProperty(*this, "sdpText"));
}

// The layout hangs on the parent, so the atom must be attached before Generate or Read is called,
// and the constructor adds no fields. Under a parent other than 'stsd' or 'hnti' the atom stays
// without properties and only a warning is logged.
void MP4RtpAtom::Generate()
{
    MP4KIT_ASSERT(m_pParentAtom);
    uint32_t parent = ATOMID(m_pParentAtom->GetType());
    if (parent == ATOMID("stsd")) {
        AddSampleEntryProperties();
        MP4Atom::Generate();
        SetDataReferenceIndex(*this);
        static_cast<MP4IntegerProperty*>(m_pProperties[2])->SetValue(1);
        static_cast<MP4IntegerProperty*>(m_pProperties[3])->SetValue(1);
    } else if (parent == ATOMID("hnti")) {
        AddSdpProperties();
        MP4Atom::Generate();
        // The trailing space counts: it fills the field's fixed length of 4.
        static_cast<MP4StringProperty*>(m_pProperties[0])->SetValue("sdp ");
    } else {
        log.warningf("%s: \"%s\": rtp atom in unexpected context, can not generate", "Generate",
                     m_mp4File.GetFilename());
    }
}

void MP4RtpAtom::Read()
{
    MP4KIT_ASSERT(m_pParentAtom);
    uint32_t parent = ATOMID(m_pParentAtom->GetType());
    if (parent == ATOMID("stsd")) {
        AddSampleEntryProperties();
        MP4Atom::Read();
        return;
    }
    if (parent == ATOMID("hnti")) {
        AddSdpProperties();
        // Reads descriptionFormat alone; sdpText has no terminator to mark its end, so its length
        // is worked out from the atom's end below.
        ReadProperties(0, 1);
        // The SDP text is the rest of the atom, without a terminator.
        uint64_t pos = m_mp4File.GetPosition();
        // With the position at 1012 and the atom ending at 1112, the text is 100 bytes. A position
        // at or past the end gives 0 instead of wrapping round to a huge unsigned number.
        uint64_t length = m_end > pos ? m_end - pos : 0;
        if (length > 0xFFFFFFFEu)
            throw new Exception(std::string("atom '") + m_type + "' is too large for property: sdpText");
        // The length derives from a size stored in the file, so this check has to stay ahead of
        // the allocation.
        m_mp4File.CheckReadable(length);
        std::string text(size_t(length), '\0');
        m_mp4File.ReadBytes(reinterpret_cast<uint8_t*>(text.data()), uint32_t(length));
        // Passed as a C string: the stored text ends at the first zero byte, and anything behind
        // it is dropped.
        static_cast<MP4StringProperty*>(m_pProperties[1])->SetValue(text.c_str());
    } else {
        // No fields here, but the payload is kept so that a rewrite does not empty the atom.
        log.verbose1f("rtp atom in unexpected context, can not read");
        KeepRemainingBytes();
    }
    Skip();
}

void MP4RtpAtom::Write()
{
    // Fewer than two properties means that neither Generate nor Read has laid out the SDP fields,
    // so index 1 would not exist. That case and the sample entry take the normal path.
    if (!m_pParentAtom || ATOMID(m_pParentAtom->GetType()) != ATOMID("hnti") || m_pProperties.Size() < 2) {
        MP4Atom::Write();
        return;
    }
    // The text goes out without a terminator; an SDP box nobody filled writes no text.
    MP4StringProperty* pText = static_cast<MP4StringProperty*>(m_pProperties[1]);
    const char* value = pText->GetValue();
    if (!value) {
        pText->SetImplicit(true);
        MP4Atom::Write();
        pText->SetImplicit(false);
        return;
    }
    // A fixed length equal to the text's own makes the property write just its characters: "v=0"
    // goes out as 3 bytes, not 4. The length is borrowed for this write and cleared on success and
    // on failure, or a text set later would be bound to it.
    pText->SetFixedLength(uint32_t(strlen(value)));
    try {
        MP4Atom::Write();
    } catch (...) {
        pText->SetFixedLength(0);
        throw;
    }
    pText->SetFixedLength(0);
}

// --- configuration boxes -------------------------------------------------------------------------

void MP4ConfigurationBoxAtom::Read()
{
    if (m_size > 1000000)
        log.verbose1f("%s: \"%s\": %s atom size %" PRIu64 " is suspect", "Read", m_mp4File.GetFilename(), m_type,
                      m_size);
    ReadProperties();
    // Picks up where the fields ended, so it must come after ReadProperties and before Skip moves
    // the position on.
    KeepRemainingBytes();
    Skip();
}

// The fields take 4 + 2 + 2 + 2 = 10 bytes. An 'nclx' box has 11, and its last byte survives a
// rewrite among the remaining bytes. In a box with an ICC profile, the first 6 profile bytes land
// in the three index fields and go out again from there.
MP4ColrAtom::MP4ColrAtom(MP4File& file) : MP4ConfigurationBoxAtom(file, "colr")
{
    MP4StringProperty* pType = new MP4StringProperty(*this, "colorParameterType");
    pType->SetFixedLength(4);
    AddProperty(pType);
    AddProperty(new MP4Integer16Property(*this, "primariesIndex"));
    AddProperty(new MP4Integer16Property(*this, "transferFunctionIndex"));
    AddProperty(new MP4Integer16Property(*this, "matrixIndex"));
}

void MP4ColrAtom::Generate()
{
    MP4Atom::Generate();
    static_cast<MP4StringProperty*>(m_pProperties[0])->SetValue("nclc");
    // Index 1 stands for BT.709 in each of the three fields.
    for (uint32_t i = 1; i <= 3; i++)
        static_cast<MP4IntegerProperty*>(m_pProperties[i])->SetValue(1);
}

MP4PaspAtom::MP4PaspAtom(MP4File& file) : MP4ConfigurationBoxAtom(file, "pasp")
{
    AddProperty(new MP4Integer32Property(*this, "hSpacing"));
    AddProperty(new MP4Integer32Property(*this, "vSpacing"));
}

void MP4PaspAtom::Generate()
{
    MP4Atom::Generate();
    // 1 to 1 means square pixels; 4 and 3 would make a pixel one third wider than it is high.
    static_cast<MP4IntegerProperty*>(m_pProperties[0])->SetValue(1);
    static_cast<MP4IntegerProperty*>(m_pProperties[1])->SetValue(1);
}

MP4D263Atom::MP4D263Atom(MP4File& file) : MP4Atom(file, "d263")
{
    AddProperty(new MP4Integer32Property(*this, "vendor"));
    AddProperty(new MP4Integer8Property(*this, "decoderVersion"));
    AddProperty(new MP4Integer8Property(*this, "h263Level"));
    AddProperty(new MP4Integer8Property(*this, "h263Profile"));
    ExpectChildAtom("bitr", false, true);
}

void MP4D263Atom::Generate()
{
    MP4Atom::Generate();
    GenerateDecoderInfo(*this);
}

// Writing can change the tree: a dropped 'bitr' is gone from memory too, and pointers to it are
// invalid afterwards. Both rates must be 0, so an average of 0 with a maximum of 64000 keeps the
// box.
void MP4D263Atom::Write()
{
    if (MP4Atom* pBitr = FindAtom("d263.bitr")) {
        auto rate = [pBitr](const char* path) {
            MP4Property* pProp = nullptr;
            // The path starts with the atom's own type, as "d263.bitr" does above. When nothing is
            // found pProp stays null, and the assertion stops the call before the cast is used.
            pBitr->FindProperty(path, &pProp);
            MP4KIT_ASSERT(pProp);
            return static_cast<MP4IntegerProperty*>(pProp)->GetValue();
        };
        if (rate("bitr.avgBitrate") == 0 && rate("bitr.maxBitrate") == 0) {
            DeleteChildAtom(pBitr);
            delete pBitr;
        }
    }
    MP4Atom::Write();
}

MP4DamrAtom::MP4DamrAtom(MP4File& file) : MP4ConfigurationBoxAtom(file, "damr")
{
    AddProperty(new MP4Integer32Property(*this, "vendor"));
    AddProperty(new MP4Integer8Property(*this, "decoderVersion"));
    AddProperty(new MP4Integer16Property(*this, "modeSet"));
    AddProperty(new MP4Integer8Property(*this, "modeChangePeriod"));
    AddProperty(new MP4Integer8Property(*this, "framesPerSample"));
}

void MP4DamrAtom::Generate()
{
    MP4Atom::Generate();
    GenerateDecoderInfo(*this);
}

MP4DAc3Atom::MP4DAc3Atom(MP4File& file) : MP4ConfigurationBoxAtom(file, "dac3")
{
    // The widths add up to 2 + 5 + 3 + 3 + 1 + 5 + 5 = 24 bits, so the fields only fill whole
    // bytes together and their order is the bit order in the file. The bytes 10 3D C0 (hex) split
    // into fscod 0, bsid 8, bsmod 0, acmod 7, lfeon 1, bit_rate_code 14 and reserved 0: 48 kHz,
    // 3/2 with the low-frequency channel, 384 kbit/s.
    AddProperty(new MP4BitfieldProperty(*this, "fscod", 2));
    AddProperty(new MP4BitfieldProperty(*this, "bsid", 5));
    AddProperty(new MP4BitfieldProperty(*this, "bsmod", 3));
    AddProperty(new MP4BitfieldProperty(*this, "acmod", 3));
    AddProperty(new MP4BitfieldProperty(*this, "lfeon", 1));
    AddProperty(new MP4BitfieldProperty(*this, "bit_rate_code", 5));
    MP4BitfieldProperty* pReserved = new MP4BitfieldProperty(*this, "reserved", 5);
    pReserved->SetReadOnly(true);
    AddProperty(pReserved);
}

void MP4DAc3Atom::Generate()
{
    MP4Atom::Generate();
}

void MP4DAc3Atom::Dump(uint8_t indent, bool dumpImplicits)
{
    static const char* const kFscod[] = {"48", "44.1", "32", "Reserved"};
    static const char* const kBsmod[] = {
        "Main audio service: complete main (CM)",
        "Main audio srrvice: music and effects (ME)",
        "Associated service: visually impaired (VI)",
        "Associated service: hearing impaired (HI)",
        "Associated service: dialogue (D)",
        "Associated service: commentary (C)",
        "Associated service: emergency (E)",
        "Associated service: voice over (VO) or Main audio service: karaoke",
    };
    static const char* const kAcmod[] = {
        "1 + 1 (Ch1, Ch2)", "1/0 (C)",          "2/0 (L, R)",         "3/0 (L, C, R)",
        "2/1 (L, R, S)",    "3/1 (L, C, R, S)", "2/2 (L, R, SL, SR)", "3/2 (L, C, R, SL, SR)",
    };
    // Indexed by bit_rate_code. Codes 19 to 31 fit into the five bits but have no entry, so the
    // bounds test below prints 0 for them.
    static const unsigned kRates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};

    const char* fileName = m_mp4File.GetFilename();
    log.dump(indent, "\"%s\": type = dac3", fileName);
    auto field = [this](uint32_t i) { return static_cast<MP4BitfieldProperty*>(m_pProperties[i]); };
    // The formats passed in must take their arguments in the order given here: file name, decimal
    // value, hex width, hex value, bit count, extra. The type of extra follows the call, so it has
    // to match the last conversion, a string for %s and an unsigned for %u.
    auto line = [&](uint32_t i, const char* format, auto extra) {
        MP4BitfieldProperty* f = field(i);
        uint64_t v = f->GetValue();
        // One hex digit per started group of four bits: 5 bits give (5 + 3) / 4 = 2 digits, 3 bits
        // give 1.
        int digits = (f->GetNumBits() + 3) / 4;
        log.dump(indent + 1, format, fileName, v, digits < 1 ? 1 : digits, v, unsigned(f->GetNumBits()), extra);
    };
    uint64_t fscod = field(0)->GetValue();
    line(0, "\"%s\": fscod = %" PRIu64 " (0x%0*" PRIx64 ") <%u bits> [%s kHz]", fscod < 4 ? kFscod[fscod] : "Invalid value");
    field(1)->Dump(indent + 1, dumpImplicits);
    uint64_t bsmod = field(2)->GetValue();
    line(2, "\"%s\": bsmod = %" PRIu64 " (0x%0*" PRIx64 ") <%u bits> [%s]", bsmod < 8 ? kBsmod[bsmod] : "Invalid value");
    uint64_t acmod = field(3)->GetValue();
    line(3, "\"%s\": acmod = %" PRIu64 " (0x%0*" PRIx64 ") <%u bits> [%s]", acmod < 8 ? kAcmod[acmod] : "Invalid value");
    line(4, "\"%s\": lfeon = %" PRIu64 " (0x%0*" PRIx64 ") <%u bits> [%s]", field(4)->GetValue() ? "ENABLED" : "DISABLED");
    uint64_t rate = field(5)->GetValue();
    line(5, "\"%s\": bit_rate_code = %" PRIu64 " (0x%0*" PRIx64 ") <%u bits> [%u kbit/s]", rate < 19 ? kRates[rate] : 0u);
    field(6)->Dump(indent + 1, dumpImplicits);
}

} // namespace mp4kit::impl

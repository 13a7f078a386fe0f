// The generic class: the layout of every standard type that has no class of its own. A type
// without a row here is unknown; the reader then keeps its payload as opaque bytes.

#include "mp4kit/atoms.h"
#include "mp4kit/mp4atom_props.h"

#include <cstring>

namespace mp4kit::impl {

namespace {

// The item types of 'ilst' ("----" may occur any number of times, the others once).
const char* const kIlstItems[] = {
    "\xA9" "nam", "\xA9" "ART", "\xA9" "wrt", "\xA9" "alb", "\xA9" "day", "\xA9" "too", "\xA9" "cmt",
    "\xA9" "gen", "trkn", "disk", "gnre", "cpil", "tmpo", "covr", "aART", "----", "pgap", "tvsh", "tvsn",
    "tven", "tvnn", "tves", "desc", "ldes", "soal", "soar", "soaa", "sonm", "soco", "sosn", "hdvd",
    "\xA9" "enc", "pcst", "keyw", "catg", "purl", "egid", "rtng", "stik", "\xA9" "grp", "\xA9" "lyr",
    "cprt", "apID", "akID", "sfID", "cnID", "atID", "plID", "geID", "cmID", "xid ",
};

} // namespace

// A u32 "entryCount" and the table "entries" it counts, with 32-bit columns.
void MP4StandardAtom::AddTable(const char* const* columns, size_t numColumns)
{
    // The count is a property of its own in front of the rows, and the table keeps a pointer to it
    // to learn how many rows there are. It has to be added first, so that it has its value by the
    // time the rows are read.
    MP4Integer32Property* pCount = new MP4Integer32Property(*this, "entryCount");
    AddProperty(pCount);
    MP4TableProperty* pTable = new MP4TableProperty(*this, "entries", pCount);
    AddProperty(pTable);
    // The order of the names is the order of the fields inside a row. With the two columns of
    // 'stts' a row takes 8 bytes, so an entryCount of 3 is followed by 24 bytes.
    for (size_t i = 0; i < numColumns; i++)
        pTable->AddProperty(new MP4Integer32Property(*this, columns[i]));
}

// Builds the layout for the type that the base constructor has put in m_type. The order of the
// AddProperty calls is the byte order in the file, because the base class reads and writes
// properties by index, and all of them before the child atoms. A changed order or width raises no
// error here but alters what is read and written.
MP4StandardAtom::MP4StandardAtom(MP4File& file, const char* type) : MP4Atom(file, type)
{
    auto u8 = [this](const char* name) { AddProperty(new MP4Integer8Property(*this, name)); };
    auto u16 = [this](const char* name) { AddProperty(new MP4Integer16Property(*this, name)); };
    auto u32 = [this](const char* name) { AddProperty(new MP4Integer32Property(*this, name)); };
    auto u64 = [this](const char* name) { AddProperty(new MP4Integer64Property(*this, name)); };
    auto str = [this](const char* name, bool counted = false) {
        AddProperty(new MP4StringProperty(*this, name, counted));
    };
    // The two flags take effect later, in MP4Atom. Generate creates a child only when both are
    // true; on reading, a missing mandatory child or a repeated single one gives a warning, not an
    // error.
    auto expect = [this](const char* name, bool mandatory, bool onlyOne) { ExpectChildAtom(name, mandatory, onlyOne); };

    switch (ATOMID(m_type)) {
    // --- containers ---
    case ATOMID("moov"):
        // Of these children Generate makes only 'mvhd'. A track is mandatory but may repeat, so a
        // new movie starts without one.
        expect("mvhd", true, true);
        expect("iods", false, true);
        expect("trak", true, false);
        expect("udta", false, false);
        expect("mvex", false, true);
        break;
    case ATOMID("trak"):
        expect("tkhd", true, true);
        expect("tref", false, true);
        expect("edts", false, true);
        expect("mdia", true, true);
        expect("udta", false, false);
        break;
    case ATOMID("mdia"):
        expect("mdhd", true, true);
        expect("hdlr", true, true);
        expect("minf", true, true);
        break;
    case ATOMID("minf"):
        // Which media header belongs here depends on the kind of track, so all five are optional
        // and a missing one gives no warning. Generate makes just 'dinf' and 'stbl'; the header
        // has to be added by the code that sets up the track.
        expect("vmhd", false, true);
        expect("smhd", false, true);
        expect("hmhd", false, true);
        expect("nmhd", false, true);
        expect("gmhd", false, true);
        expect("dinf", true, true);
        expect("stbl", true, true);
        break;
    case ATOMID("dinf"):
        expect("dref", true, true);
        break;
    case ATOMID("edts"):
        expect("elst", true, true);
        break;
    case ATOMID("tref"):
        for (const char* t : {"chap", "dpnd", "hint", "ipir", "mpod", "sync"})
            expect(t, false, true);
        break;
    case ATOMID("gmhd"):
        expect("gmin", true, true);
        expect("tmcd", false, true);
        expect("text", false, true);
        break;
    case ATOMID("meta"):
        // These four bytes come before the children. Without them the reader would take them for
        // the size of the first child and misread the rest of the atom.
        AddVersionAndFlags();
        expect("hdlr", true, true);
        expect("ilst", true, true);
        break;
    case ATOMID("ilst"):
        for (const char* t : kIlstItems)
            expect(t, false, ATOMID(t) != ATOMID("----"));
        break;
    case ATOMID("mvex"):
        expect("trex", true, false);
        break;
    case ATOMID("moof"):
        expect("mfhd", true, true);
        expect("traf", false, false);
        break;
    case ATOMID("traf"):
        expect("tfhd", true, true);
        expect("trun", false, false);
        break;
    case ATOMID("wave"):
        expect("esds", true, true);
        break;
    case ATOMID("sinf"):
        expect("frma", true, true);
        expect("imif", false, true);
        expect("schm", false, true);
        expect("schi", false, true);
        break;
    case ATOMID("pinf"):
        expect("frma", true, true);
        break;
    case ATOMID("schi"):
        expect("odkm", false, true);
        expect("iKMS", false, true);
        expect("iSFM", false, true);
        break;
    case ATOMID("odkm"):
        AddVersionAndFlags();
        expect("ohdr", true, true);
        break;

    // --- sample tables ---
    case ATOMID("stts"): {
        static const char* const cols[] = {"sampleCount", "sampleDelta"};
        AddVersionAndFlags();
        AddTable(cols, 2);
        break;
    }
    case ATOMID("ctts"): {
        static const char* const cols[] = {"sampleCount", "sampleOffset"};
        AddVersionAndFlags();
        AddTable(cols, 2);
        break;
    }
    case ATOMID("stss"): {
        static const char* const cols[] = {"sampleNumber"};
        AddVersionAndFlags();
        AddTable(cols, 1);
        break;
    }
    case ATOMID("stsh"): {
        static const char* const cols[] = {"shadowedSampleNumber", "syncSampleNumber"};
        AddVersionAndFlags();
        AddTable(cols, 2);
        break;
    }
    case ATOMID("stco"):
    case ATOMID("co64"): {
        AddVersionAndFlags();
        // Built by hand instead of with AddTable, because the one column may be 32 or 64 bits wide
        // and BeginWrite needs it again later. The property names are the same for both types, so
        // a lookup need not know which one the file uses.
        MP4Integer32Property* pCount = new MP4Integer32Property(*this, "entryCount");
        AddProperty(pCount);
        MP4TableProperty* pTable = new MP4TableProperty(*this, "entries", pCount);
        AddProperty(pTable);
        m_chunkOffsets = new MP4Integer6432Property(*this, "chunkOffset");
        m_chunkOffsets->SetUse64Bit(ATOMID(m_type) == ATOMID("co64"));
        pTable->AddProperty(m_chunkOffsets);
        break;
    }

    // --- headers, descriptor atoms, fragments, protection, bitrates ---
    case ATOMID("smhd"):
        AddVersionAndFlags();
        AddReserved(*this, "reserved", 4);
        break;
    case ATOMID("hmhd"):
        AddVersionAndFlags();
        u16("maxPduSize");
        u16("avgPduSize");
        u32("maxBitRate");
        u32("avgBitRate");
        u32("slidingAvgBitRate");
        break;
    case ATOMID("iods"):
        AddVersionAndFlags();
        AddProperty(new MP4DescriptorProperty(*this, nullptr, 0x10, 0x11, true, true));
        break;
    case ATOMID("esds"):
        AddVersionAndFlags();
        AddProperty(new MP4DescriptorProperty(*this, nullptr, 0x03, 0x03, true, true));
        break;
    case ATOMID("imif"):
        AddVersionAndFlags();
        AddProperty(new MP4DescriptorProperty(*this, "ipmp_desc", 0x0B, 0x0B, true, false));
        break;
    case ATOMID("mfhd"):
        AddVersionAndFlags();
        u32("sequenceNumber");
        break;
    case ATOMID("trex"):
        AddVersionAndFlags();
        u32("trackId");
        // Properties are found by exact comparison of names, so the spelling of each string is
        // part of the lookup path and cannot change without the callers.
        u32("defaultSampleDesriptionIndex");
        u32("defaultSampleDuration");
        u32("defaultSampleSize");
        u32("defaultSampleFlags");
        break;
    case ATOMID("frma"):
        // The four characters are held as one big-endian number: 'mp4a' reads as 0x6D703461.
        u32("data-format");
        break;
    case ATOMID("schm"):
        AddVersionAndFlags();
        u32("scheme_type");
        u32("scheme_version");
        break;
    case ATOMID("iKMS"):
        AddVersionAndFlags();
        str("kms_URI");
        break;
    case ATOMID("iSFM"):
        AddVersionAndFlags();
        // Bitfields must add up to whole bytes, here 1 + 7 = 8 bits, so that the next field starts
        // on a byte boundary.
        AddProperty(new MP4BitfieldProperty(*this, "selective-encryption", 1));
        AddProperty(new MP4BitfieldProperty(*this, "reserved", 7));
        u8("key-indicator-length");
        u8("IV-length");
        break;
    case ATOMID("btrt"):
        // This atom has no version and flags: the payload is 3 * 4 = 12 bytes and starts with the
        // first field.
        u32("bufferSizeDB");
        u32("avgBitrate");
        u32("maxBitrate");
        break;
    case ATOMID("bitr"):
        u32("avgBitrate");
        u32("maxBitrate");
        break;
    case ATOMID("burl"):
        str("base_url");
        break;

    // --- hint statistics and hint sample-entry atoms ---
    case ATOMID("trpy"):
    case ATOMID("tpyl"):
    case ATOMID("dmed"):
    case ATOMID("dimm"):
    case ATOMID("drep"):
        u64("bytes");
        break;
    case ATOMID("nump"):
        u64("packets");
        break;
    case ATOMID("maxr"):
        u32("granularity");
        u32("bytes");
        break;
    case ATOMID("tmin"):
    case ATOMID("tmax"):
    case ATOMID("dmax"):
        u32("milliSecs");
        break;
    case ATOMID("pmax"):
        u32("bytes");
        break;
    case ATOMID("payt"):
        u32("payloadNumber");
        str("rtpMap", true);
        break;
    case ATOMID("tims"):
        u32("timeScale");
        break;
    case ATOMID("tsro"):
    case ATOMID("snro"):
        u32("offset");
        break;

    default:
        // The flag makes ReadAtom attach one "data" property for the whole payload. Once a type
        // has a row, that no longer happens: without expected children, bytes after its last
        // property are skipped on reading and so are not written back. A new row should therefore
        // describe the full payload.
        SetUnknownType(true);
        break;
    }
}

// Picks the type again on each write: 32-bit offsets when they all fit, 64-bit ones when at least
// one does not. A 'co64' atom read from a file may thus be written as 'stco'.
void MP4StandardAtom::BeginWrite()
{
    if (m_chunkOffsets) {
        // The choice has to be made before the base BeginWrite, which puts the type into the
        // header.
        SetType("stco");
        m_chunkOffsets->SetUse64Bit(false);
        for (uint32_t i = 0; i < m_chunkOffsets->GetCount(); i++) {
            // An offset of 0xFFFFFFFF still fits; 0x100000000 shifts to 1 and switches the whole
            // table, since the width is set for the column and not row by row.
            if (m_chunkOffsets->GetValue(i) >> 32) {
                SetType("co64");
                m_chunkOffsets->SetUse64Bit(true);
                break;
            }
        }
    }
    MP4Atom::BeginWrite();
}

} // namespace mp4kit::impl

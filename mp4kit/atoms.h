#pragma once
// The atom classes: each constructor lays out its type's payload as properties in file order
// and records the child types it expects; a class overrides a virtual operation only where the
// layout depends on values (a version, flags, the payload size or the parent).

#include "mp4kit/mp4atom.h"

namespace mp4kit::impl {

class MP4BytesProperty;
class MP4Integer6432Property;
class MP4IntegerProperty;
class MP4StringProperty;
class MP4TableProperty;

// --- the generic class of the standard table ---------------------------------------------------

class MP4StandardAtom : public MP4Atom {
public:
    MP4StandardAtom(MP4File& file, const char* type);
    // Chunk offsets are written as 'co64' only when an offset needs 64 bits, else as 'stco'.
    void BeginWrite() override;

private:
    void AddTable(const char* const* columns, size_t numColumns);
    MP4Integer6432Property* m_chunkOffsets = nullptr;
};

// --- metadata items -----------------------------------------------------------------------------

class MP4ItemAtom : public MP4Atom {
public:
    MP4ItemAtom(MP4File& file, const char* type);
};

class MP4DataAtom : public MP4Atom {
public:
    explicit MP4DataAtom(MP4File& file);
    void Read() override;
};

class MP4MeanAtom : public MP4FullAtom {
public:
    explicit MP4MeanAtom(MP4File& file);
    void Read() override;
};

class MP4NameAtom : public MP4FullAtom {
public:
    explicit MP4NameAtom(MP4File& file);
    void Read() override;
};

// The 'hdlr' of 'meta': the item-list handler.
class MP4ItmfHdlrAtom : public MP4FullAtom {
public:
    explicit MP4ItmfHdlrAtom(MP4File& file);
    void Read() override;
};

// --- user data and hint information ------------------------------------------------------------

class MP4UdtaElementAtom : public MP4Atom {
public:
    MP4UdtaElementAtom(MP4File& file, const char* type);
    void Read() override;
};

class MP4HntiAtom : public MP4Atom {
public:
    explicit MP4HntiAtom(MP4File& file);
    void Read() override;
};

class MP4HinfAtom : public MP4Atom {
public:
    explicit MP4HinfAtom(MP4File& file);
    void Generate() override;
};

class MP4UdtaAtom : public MP4Atom {
public:
    explicit MP4UdtaAtom(MP4File& file);
    void Read() override;
};

// --- sample entries and their configuration ----------------------------------------------------

// Every audio sample entry, in the three versions of the sound description; also the nested
// 'mp4a' of 'wave' and the inner 'alac' configuration box, which have none of its fields.
class MP4SoundAtom : public MP4Atom {
public:
    MP4SoundAtom(MP4File& file, const char* type);
    void Generate() override;
    void Read() override;

private:
    void AddVersionProperties(uint8_t version);
};

class MP4VideoAtom : public MP4Atom {
public:
    MP4VideoAtom(MP4File& file, const char* type);
    void Generate() override;
};

class MP4Avc1Atom : public MP4Atom {
public:
    explicit MP4Avc1Atom(MP4File& file);
    void Generate() override;
};

class MP4AvcCAtom : public MP4Atom {
public:
    explicit MP4AvcCAtom(MP4File& file);
    void Generate() override;
    // Keeps the fields that follow the parameter sets in the high profiles.
    void Read() override;
};

class MP4Ac3Atom : public MP4Atom {
public:
    explicit MP4Ac3Atom(MP4File& file);
    void Generate() override;
};

class MP4SmiAtom : public MP4Atom {
public:
    explicit MP4SmiAtom(MP4File& file);
    void Read() override;
};

// QuickTime text: a sample description under 'stsd', media information under 'gmhd'.
class MP4TextAtom : public MP4Atom {
public:
    explicit MP4TextAtom(MP4File& file);
    void Generate() override;
    void Read() override;

private:
    void AddPropertiesForParent();
};

class MP4Tx3gAtom : public MP4Atom {
public:
    explicit MP4Tx3gAtom(MP4File& file);
    void Generate() override;
};

// Encrypted, MPEG-4 systems, visual, H.263, AMR and hint sample entries.
class MP4EncaAtom : public MP4Atom {
public:
    explicit MP4EncaAtom(MP4File& file);
    void Generate() override;
};

class MP4EncvAtom : public MP4Atom {
public:
    explicit MP4EncvAtom(MP4File& file);
    void Generate() override;
};

class MP4Mp4sAtom : public MP4Atom {
public:
    explicit MP4Mp4sAtom(MP4File& file);
    void Generate() override;
};

class MP4HrefAtom : public MP4Atom {
public:
    explicit MP4HrefAtom(MP4File& file);
    void Generate() override;
};

class MP4Mp4vAtom : public MP4Atom {
public:
    explicit MP4Mp4vAtom(MP4File& file);
    void Generate() override;
};

class MP4S263Atom : public MP4Atom {
public:
    explicit MP4S263Atom(MP4File& file);
    void Generate() override;
};

class MP4AmrAtom : public MP4Atom {
public:
    MP4AmrAtom(MP4File& file, const char* type);
    void Generate() override;
};

// A hint sample entry under 'stsd', the SDP box under 'hnti'.
class MP4RtpAtom : public MP4Atom {
public:
    explicit MP4RtpAtom(MP4File& file);
    void Generate() override;
    void Read() override;
    void Write() override;

private:
    void AddSampleEntryProperties();
    void AddSdpProperties();
};

// A codec-configuration box of fixed fields. Bytes behind the fields (a newer form's extra
// fields, say) are kept and written back after them.
class MP4ConfigurationBoxAtom : public MP4Atom {
public:
    using MP4Atom::MP4Atom;
    void Read() override;
};

class MP4ColrAtom : public MP4ConfigurationBoxAtom {
public:
    explicit MP4ColrAtom(MP4File& file);
    void Generate() override;
};

class MP4PaspAtom : public MP4ConfigurationBoxAtom {
public:
    explicit MP4PaspAtom(MP4File& file);
    void Generate() override;
};

class MP4D263Atom : public MP4Atom {
public:
    explicit MP4D263Atom(MP4File& file);
    void Generate() override;
    // A 'bitr' child whose rates are both 0 is dropped.
    void Write() override;
};

class MP4DamrAtom : public MP4ConfigurationBoxAtom {
public:
    explicit MP4DamrAtom(MP4File& file);
    void Generate() override;
};

class MP4DAc3Atom : public MP4ConfigurationBoxAtom {
public:
    explicit MP4DAc3Atom(MP4File& file);
    void Generate() override;
    void Dump(uint8_t indent, bool dumpImplicits) override;
};

// --- data references -----------------------------------------------------------------------------

class MP4UrlAtom : public MP4Atom {
public:
    MP4UrlAtom(MP4File& file, const char* type);
    void Read() override;
    void Write() override;
};

class MP4UrnAtom : public MP4Atom {
public:
    explicit MP4UrnAtom(MP4File& file);
    void Read() override;
};

class MP4DrefAtom : public MP4Atom {
public:
    explicit MP4DrefAtom(MP4File& file);
    void Read() override;
};

// --- structure -----------------------------------------------------------------------------------

class MP4FtypAtom : public MP4Atom {
public:
    explicit MP4FtypAtom(MP4File& file);
    void Generate() override;
    void Read() override;

    MP4StringProperty* m_majorBrand;
    MP4IntegerProperty* m_minorVersion;
    MP4StringProperty* m_compatibleBrands;
};

class MP4FreeAtom : public MP4Atom {
public:
    MP4FreeAtom(MP4File& file, const char* type);
    void Read() override;
    void Write() override;
};

class MP4MdatAtom : public MP4Atom {
public:
    explicit MP4MdatAtom(MP4File& file);
    void Read() override;
    void Write() override;
};

class MP4HdlrAtom : public MP4Atom {
public:
    explicit MP4HdlrAtom(MP4File& file);
    void Read() override;
};

class MP4StblAtom : public MP4Atom {
public:
    explicit MP4StblAtom(MP4File& file);
    void Generate() override;
};

class MP4SdtpAtom : public MP4FullAtom {
public:
    explicit MP4SdtpAtom(MP4File& file);
    void Read() override;
};

class MP4NmhdAtom : public MP4Atom {
public:
    explicit MP4NmhdAtom(MP4File& file);
};

// One kind of track reference inside 'tref': nothing but track ids.
class MP4TrefTypeAtom : public MP4Atom {
public:
    MP4TrefTypeAtom(MP4File& file, const char* type);
    void Read() override;
};

class MP4ChplAtom : public MP4Atom {
public:
    explicit MP4ChplAtom(MP4File& file);
    void Generate() override;
};

class MP4GminAtom : public MP4Atom {
public:
    explicit MP4GminAtom(MP4File& file);
    void Generate() override;
};

class MP4FtabAtom : public MP4Atom {
public:
    explicit MP4FtabAtom(MP4File& file);
};

class MP4OhdrAtom : public MP4Atom {
public:
    explicit MP4OhdrAtom(MP4File& file);
    void Read() override;
};

class MP4VmhdAtom : public MP4Atom {
public:
    explicit MP4VmhdAtom(MP4File& file);
    void Generate() override;
};

// --- headers with 32- or 64-bit times ------------------------------------------------------------

class MP4MvhdAtom : public MP4Atom {
public:
    explicit MP4MvhdAtom(MP4File& file);
    void Generate() override;
    void Read() override;
    void BeginWrite() override;

private:
    void AddVersionProperties(uint8_t version);
};

class MP4MdhdAtom : public MP4Atom {
public:
    explicit MP4MdhdAtom(MP4File& file);
    void Generate() override;
    void Read() override;
    void BeginWrite() override;

private:
    void AddVersionProperties(uint8_t version);
};

class MP4TkhdAtom : public MP4Atom {
public:
    explicit MP4TkhdAtom(MP4File& file);
    void Generate() override;
    void Read() override;
    void BeginWrite() override;

private:
    void AddVersionProperties(uint8_t version);
};

class MP4ElstAtom : public MP4Atom {
public:
    explicit MP4ElstAtom(MP4File& file);
    void Generate() override;
    void Read() override;
    void BeginWrite() override;

private:
    void AddEntryColumns(uint8_t version);
    MP4TableProperty* m_entries;
    MP4Integer6432Property* m_segmentDuration = nullptr;
    MP4Integer6432Property* m_mediaTime = nullptr;
};

// --- the sample table ----------------------------------------------------------------------------

class MP4StsdAtom : public MP4Atom {
public:
    explicit MP4StsdAtom(MP4File& file);
    void Read() override;
};

class MP4StszAtom : public MP4Atom {
public:
    explicit MP4StszAtom(MP4File& file);
    void Read() override;
    void Write() override;

private:
    MP4TableProperty* m_entries;
};

class MP4StscAtom : public MP4Atom {
public:
    explicit MP4StscAtom(MP4File& file);
    void Read() override;

private:
    MP4IntegerProperty* m_firstChunk;
    MP4IntegerProperty* m_samplesPerChunk;
    MP4IntegerProperty* m_firstSample;
};

class MP4Stz2Atom : public MP4Atom {
public:
    explicit MP4Stz2Atom(MP4File& file);
    void Read() override;
};

class MP4StdpAtom : public MP4Atom {
public:
    explicit MP4StdpAtom(MP4File& file);
    void Read() override;
};

// --- SDP text and movie fragments ----------------------------------------------------------------

class MP4SdpAtom : public MP4Atom {
public:
    explicit MP4SdpAtom(MP4File& file);
    void Read() override;
    void Write() override;
};

class MP4TfhdAtom : public MP4Atom {
public:
    explicit MP4TfhdAtom(MP4File& file);
    void Read() override;
};

class MP4TrunAtom : public MP4Atom {
public:
    explicit MP4TrunAtom(MP4File& file);
    void Read() override;
};

} // namespace mp4kit::impl

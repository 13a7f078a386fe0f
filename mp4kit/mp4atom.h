#pragma once
// The atom tree. Every atom on disk is a header (32-bit size, four-character type, an optional
// 64-bit size and, for 'uuid', a 16-byte extended type) followed by its payload. In memory an
// atom holds its payload as an ordered list of typed properties and its child atoms; the class
// of an atom declares that layout in its constructor and the base reads, generates and writes
// it in that order.

#include "mp4kit/mp4array.h"
#include "mp4kit/mp4property_owner.h"

#include <cstdint>
#include <vector>

namespace mp4kit::impl {

class MP4File;
class MP4Property;
class MP4IntegerProperty;

// One child type an atom class expects, with how often it may occur.
struct MP4ChildAtomInfo {
    const char* m_name;  // four-character type, static
    bool m_mandatory;    // reported when missing; created by Generate when also onlyOne
    bool m_onlyOne;      // a second one is reported
    uint32_t m_count;    // children of this type met while reading
};

using MP4ChildAtomInfoArray = MP4Array<MP4ChildAtomInfo*>;

// Four characters as one big-endian word, for exact type comparisons.
constexpr uint32_t ATOMID(const char* type)
{
    return (uint32_t(uint8_t(type[0])) << 24) | (uint32_t(uint8_t(type[1])) << 16) |
           (uint32_t(uint8_t(type[2])) << 8) | uint32_t(uint8_t(type[3]));
}

class MP4Atom : public MP4PropertyOwner {
public:
    // type null or empty: the root's empty type.
    MP4Atom(MP4File& file, const char* type = nullptr);
    ~MP4Atom() override;
    MP4Atom(const MP4Atom&) = delete;
    MP4Atom& operator=(const MP4Atom&) = delete;

    // The factory: the class for a type in the context of its parent. The parent is only
    // consulted; the caller links the new atom into the tree. A null type gives the root.
    static MP4Atom* CreateAtom(MP4File& file, MP4Atom* parent, const char* type);

    // Reads one atom (header and payload) at the file position as a child of parent.
    static MP4Atom* ReadAtom(MP4File& file, MP4Atom* parent);

    // Whether a type looks like one: three letters or digits, then a letter, digit or blank.
    static bool IsReasonableType(const char* type);

    // --- MP4PropertyOwner ---
    MP4File& GetOwnerFile() override { return m_mp4File; }
    const char* GetOwnerType() const override { return m_type; }
    MP4PropertyOwner* GetOwnerParent() const override { return m_pParentAtom; }

    // --- fields ---
    MP4File& GetFile() { return m_mp4File; }
    uint64_t GetStart() const { return m_start; }
    void SetStart(uint64_t pos) { m_start = pos; }
    uint64_t GetEnd() const { return m_end; }
    void SetEnd(uint64_t pos) { m_end = pos; }
    uint64_t GetSize() const { return m_size; }
    void SetSize(uint64_t size) { m_size = size; }
    const char* GetType() const { return m_type; }
    void SetType(const char* type);
    bool IsRootAtom() const { return m_type[0] == '\0'; }
    bool IsUnknownType() const { return m_unknownType; }
    void SetUnknownType(bool unknown = true) { m_unknownType = unknown; }
    const uint8_t* GetExtendedType() const { return m_extendedType; }
    void SetExtendedType(const uint8_t* extendedType);
    MP4Atom* GetParentAtom() const { return m_pParentAtom; }
    void SetParentAtom(MP4Atom* parent) { m_pParentAtom = parent; }

    // --- properties ---
    void AddProperty(MP4Property* pProperty);
    void AddVersionAndFlags();
    void AddReserved(MP4Atom& parent, const char* name, uint32_t size);
    uint32_t GetNumberOfProperties() const { return m_pProperties.Size(); }
    MP4Property* GetProperty(uint32_t index) { return m_pProperties[index]; }
    // Deletes every property and empties the list.
    void DeleteProperties();

    // --- children ---
    void ExpectChildAtom(const char* name, bool mandatory, bool onlyOne);
    uint32_t GetNumberOfExpectedChildren() const { return m_pExpectedChildren.Size(); }
    MP4ChildAtomInfo* GetExpectedChild(uint32_t index) { return m_pExpectedChildren[index]; }
    uint32_t GetNumberOfChildAtoms() const { return m_pChildren.Size(); }
    MP4Atom* GetChildAtom(uint32_t index) { return m_pChildren[index]; }
    void AddChildAtom(MP4Atom* child) { m_pChildren.Add(child); }
    void InsertChildAtom(MP4Atom* child, uint32_t index) { m_pChildren.Insert(child, index); }
    // Takes the child out of the list without deleting it.
    void DeleteChildAtom(MP4Atom* child);

    // --- lookup by dotted path ---
    MP4Atom* FindAtom(const char* name);
    MP4Atom* FindChildAtom(const char* name);
    bool FindProperty(const char* name, MP4Property** ppProperty, uint32_t* pIndex = nullptr);

    // --- version and flags (properties 0 and 1 of a full atom) ---
    void SetVersion(uint8_t version);
    uint8_t GetVersion();
    void SetFlags(uint32_t flags);
    uint32_t GetFlags();

    // --- the virtual operations ---
    virtual void Generate();
    virtual void Read();
    virtual void BeginWrite();
    virtual void Write();
    virtual void Rewrite();
    virtual void FinishWrite();
    virtual void Dump(uint8_t indent, bool dumpImplicits);

    // Nesting deeper than this is refused while reading: no real file comes close, and it keeps
    // hostile input from exhausting the stack.
    static constexpr unsigned kMaxReadDepth = 64;

protected:
    void ReadProperties(uint32_t startIndex = 0, uint32_t count = 0xFFFFFFFF);
    void ReadChildAtoms();
    void Skip();
    // Reads the rest of the payload into the trailing bytes, which Write puts back after the
    // children.
    void KeepRemainingBytes();

    // Throws the "too small" error naming property when the payload is shorter than minSize;
    // classes call it before sizing a field as the rest of the payload.
    void RequirePayload(uint64_t minSize, const char* property);
    // The payload size as a 32-bit field size; refuses payloads of 4 GiB and more.
    uint32_t PayloadSize32(const char* property);

    // A property of this atom by name (its own list only), or null.
    MP4Property* FindOwnProperty(const char* name);
    MP4IntegerProperty* FindIntegerOwnProperty(const char* name);

    // Stores value in an integer property with its read-only mark lifted for the change.
    static void ForceIntegerValue(MP4Property* property, uint64_t value, uint32_t index = 0);
    // Stores bytes in a bytes property with its read-only mark lifted for the change.
    static void ForceBytesValue(MP4Property* property, const uint8_t* value, uint32_t size);

    unsigned GetDepth() const;

    MP4File& m_mp4File;
    uint64_t m_start = 0;
    uint64_t m_end = 0;
    uint64_t m_size = 0;
    char m_type[5] = {0, 0, 0, 0, 0};
    bool m_unknownType = false;
    uint8_t m_extendedType[16] = {};
    MP4Atom* m_pParentAtom = nullptr;
    MP4PropertyArray m_pProperties;
    MP4ChildAtomInfoArray m_pExpectedChildren;
    MP4AtomArray m_pChildren;
    // Bytes behind the last child or field that no layout accounts for (fewer than 8 behind
    // the children, or what a class leaves unread), kept so that the atom is written back as
    // it was read.
    std::vector<uint8_t> m_trailingBytes;
};

// An atom whose first two properties are "version" (u8) and "flags" (u24).
class MP4FullAtom : public MP4Atom {
public:
    MP4FullAtom(MP4File& file, const char* type);
};

// The root of a file's tree: no type and no header. It lays out the top level of a file that
// is written: 'ftyp', a 'free' reserve, the media data, then the movie.
class MP4RootAtom : public MP4Atom {
public:
    explicit MP4RootAtom(MP4File& file);

    void BeginWrite() override;
    void Write() override {}
    void FinishWrite() override;

    // Index of the last 'mdat' child.
    uint32_t GetLastMdatIndex();

private:
    // The bytes atom writes, found by writing it into memory.
    uint64_t MeasureWrittenSize(MP4Atom& atom);

    MP4Atom* m_ftypAtom = nullptr;
    uint64_t m_ftypPosition = 0;
    MP4Atom* m_freeAtom = nullptr;
    uint64_t m_freePosition = 0;
};

// Reads the whole tree of a file from offset 0 to its end. The caller owns the root. This is
// the atom side of reading a file; the file object keeps the root and builds its tracks on it.
MP4RootAtom* MP4ReadRootAtom(MP4File& file);

// The canonical four-character handler type for a track-type name, or the name itself.
const char* MP4NormalizeTrackType(const char* type);

} // namespace mp4kit::impl

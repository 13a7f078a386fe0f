#pragma once
// The file object: the library's handle on one MP4 file. It owns the stream with its byte and
// bit I/O and memory mode (which every atom, property and descriptor reads and writes
// through), the root of the atom tree and one track object per track, and offers the
// operations that build, read and finish a file: properties by dotted path, atoms, tracks,
// samples and closing.

#include "mp4kit/mp4array.h"
#include "mp4kit/mp4io.h"

#include <cstdint>

namespace mp4kit::impl {

class MP4Atom;
class MP4RootAtom;
class MP4Property;
class MP4IntegerProperty;
class MP4BytesProperty;
class MP4StringProperty;
class MP4Track;

// Seconds since 1904-01-01 00:00 UTC, the epoch of the movie, track and media headers.
uint64_t MP4GetAbsTimestamp();

class MP4File {
public:
    MP4File() = default;
    ~MP4File();
    MP4File(const MP4File&) = delete;
    MP4File& operator=(const MP4File&) = delete;

    // Opens name (UTF-8) in mode 1 read, 2 modify or 3 create; with a callbacks table the
    // stream is the caller's and the file is named "<callbacks>".
    void Open(const char* name, int32_t mode, const MP4IOCallbacks* callbacks = nullptr,
              void* handle = nullptr);

    const char* GetFilename();
    platform::io::File* GetRealFile() { return m_file; }
    // Replaces the stream without closing the old one: the caller owns both while it switches a
    // movie between two streams (copying chunks from one file into another); the file object
    // deletes whatever stream it holds when it is closed or destroyed.
    void SetRealFile(platform::io::File* file) { m_file = file; }

    // --- reading a whole file ---
    // Opens for reading over the callbacks and reads the tree, the tracks and the movie header.
    void ReadWithCallbacks(const MP4IOCallbacks* callbacks, void* handle);
    // Builds and reads the root atom from offset 0 to the end of the stream.
    void ReadFromFile();
    void ReadAtomTree() { ReadFromFile(); }
    // One track object per 'trak' that has an id and a handler type. A track whose tables are
    // broken is logged and left without a track object; the rest of the file stays readable.
    void GenerateTracks();
    // Finds the movie header's modification time, time scale and duration.
    void CacheProperties();
    void CacheMovieProperties() { CacheProperties(); }

    // --- creating a file ---
    // Creates and generates the root of a new file (replacing none).
    MP4RootAtom* CreateRootAtom();
    MP4RootAtom* GetRootAtom() { return m_pRootAtom; }

    // Finishes a written file: metadata tidied, tracks finished, the movie moved into free space
    // in front of the media data when it fits, and a stale tail cut or covered by 'free'.
    // Read mode only closes the stream.
    void Close(uint32_t options = 0);

    // --- properties by dotted path (from the root) ---
    MP4IntegerProperty* FindIntegerProperty(const char* name, uint32_t* pIndex);
    MP4BytesProperty* FindBytesProperty(const char* name, uint32_t* pIndex);
    MP4StringProperty* FindStringProperty(const char* name, uint32_t* pIndex = nullptr);
    void SetIntegerProperty(const char* name, uint64_t value);
    void SetFloatProperty(const char* name, float value);

    // "moov.trak[i].name" for the trak atom of the track id, in m_trakName; null when too long.
    const char* MakeTrackName(uint32_t trackId, const char* name);
    // "trakPath.edts.elst.entries[i].name", in m_editName; null when too long.
    const char* MakeTrackEditName(uint32_t trackId, uint32_t editId, const char* name);
    uint64_t GetTrackIntegerProperty(uint32_t trackId, const char* name);
    // A copy of the bytes that the caller frees with MP4Free.
    void GetTrackBytesProperty(uint32_t trackId, const char* name, uint8_t** ppValue, uint32_t* pValueSize);

    // --- atoms ---
    MP4Atom* InsertChildAtom(MP4Atom* pParentAtom, const char* childName, uint32_t index);
    MP4Atom* AddChildAtom(MP4Atom* pParentAtom, const char* childName);
    // Walks the dotted path down from the ancestor, creating every missing link.
    MP4Atom* AddDescendantAtoms(MP4Atom* pAncestorAtom, const char* descendantNames);
    // Serialises one atom; the caller frees the buffer with free().
    void WriteAtomToMemory(MP4Atom* pAtom, uint8_t** ppBuffer, uint64_t* pSize);

    // --- tracks ---
    uint32_t AddTrack(const char* type, uint32_t timeScale = 1000);
    void AddTrackReference(const char* trefName, uint32_t refTrackId);
    void SetTimeScale(uint32_t value);
    uint32_t GetTimeScale();
    uint16_t FindTrackIndex(uint32_t trackId);
    uint16_t FindTrakAtomIndex(uint32_t trackId);
    uint32_t FindTrackId(uint16_t trackIndex, const char* type = nullptr);
    MP4Track* GetTrack(uint32_t trackId);
    uint32_t GetNumberOfTracks() const { return m_pTracks.Size(); }
    MP4Track* GetTrackByIndex(uint32_t index) { return m_pTracks[index]; }
    uint32_t GetNumberOfTrakAtoms() const { return m_trakIds.Size(); }
    uint32_t GetTrakId(uint32_t index) { return m_trakIds[index]; }
    uint32_t GetOdTrackId() const { return m_odTrackId; }

    uint32_t GetSampleSize(uint32_t trackId, uint32_t sampleId);
    // A duration of all ones asks the track for its default duration.
    void WriteSample(uint32_t trackId, const uint8_t* pBytes, uint32_t numBytes,
                     uint64_t duration = ~uint64_t(0));

    // The sample entry type of the track ("mp4a", "alac", ...), or null when there is not
    // exactly one.
    const char* GetTrackMediaDataName(uint32_t trackId);
    uint64_t GetTrackObjectTypeId(uint32_t trackId);

    // Movie-header properties found by CacheProperties.
    MP4IntegerProperty* GetModificationProperty() { return m_pModificationProperty; }
    MP4IntegerProperty* GetDurationProperty() { return m_pDurationProperty; }

    // Throws "operation not permitted in read mode" unless the file is open for writing.
    void ProtectWriteOperation();
    bool IsWriteMode();

    // --- byte I/O ---
    uint64_t GetPosition(platform::io::File* file = nullptr);
    void SetPosition(uint64_t pos, platform::io::File* file = nullptr);
    uint64_t GetSize();
    void ReadBytes(uint8_t* buf, uint32_t bufsiz, platform::io::File* file = nullptr);
    void WriteBytes(const uint8_t* buf, uint32_t bufsiz);

    // Big-endian unsigned integers of 1 to 8 bytes, the form of every number in the format.
    uint64_t ReadUInt(uint8_t numBytes);
    void WriteUInt(uint64_t value, uint8_t numBytes);

    // Throws the same error a read of count bytes would, before anything is allocated for
    // them: lets readers refuse a length field that promises more than the file holds.
    void CheckReadable(uint64_t count);

    // --- bit I/O, most significant bit first ---
    uint64_t ReadBits(uint8_t numBits);
    void WriteBits(uint64_t bits, uint8_t numBits);
    // Drops bits left over in a partly read byte.
    void FlushReadBits() { m_numReadBits = 0; }
    uint8_t GetNumWriteBits() const { return m_numWriteBits; }

    // --- serialising into memory ---
    void EnableMemoryBuffer();
    void DisableMemoryBuffer(uint8_t** ppBytes, uint64_t* pNumBytes);
    bool IsMemoryBufferEnabled() const { return m_memoryBuffer != nullptr; }

private:
    MP4Property* FindPropertyOrThrow(const char* name, uint32_t* pIndex, const char* notFound);
    void RemoveEmptyMetadata();
    void MoveMovieIntoFreeSpace();
    void CoverStaleTail();

    platform::io::File* m_file = nullptr;
    MP4RootAtom* m_pRootAtom = nullptr;
    MP4Integer32Array m_trakIds;
    MP4TrackArray m_pTracks;
    uint32_t m_odTrackId = 0;
    MP4IntegerProperty* m_pModificationProperty = nullptr;
    MP4IntegerProperty* m_pTimeScaleProperty = nullptr;
    MP4IntegerProperty* m_pDurationProperty = nullptr;

    uint8_t* m_memoryBuffer = nullptr;
    uint64_t m_memoryBufferPosition = 0;
    uint64_t m_memoryBufferSize = 0;

    uint8_t m_numReadBits = 0;
    uint8_t m_bufReadBits = 0;
    uint8_t m_numWriteBits = 0;
    uint8_t m_bufWriteBits = 0;

    char m_trakName[1024] = {};
    char m_editName[1024] = {};
};

} // namespace mp4kit::impl

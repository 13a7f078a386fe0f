// The audio file service: files opened through the caller's callbacks are parsed once at open
// (files/), their properties answered from what the parser found, and extended files decode
// them through the library's own converters.
#include "platform/toolbox/CoreFoundationObjects.h"
#include "platform/toolbox/HandleSet.h"
#include "platform/toolbox/api/AudioToolbox.h"
#include "platform/toolbox/engine/Property.h"
#include "platform/toolbox/files/ExtAudioFileReader.h"

#include <new>

using namespace toolbox;
using namespace toolbox::files;

// What an AudioFileID points at: one shared reference to the opened file, which holds the reader
// over the caller's callbacks and the model the parser filled in.
struct OpaqueAudioFileID {
    std::shared_ptr<const OpenAudioFile> file;
};

struct OpaqueExtAudioFile {
    // Holds its own reference to the file, so that either may be closed first.
    explicit OpaqueExtAudioFile(std::shared_ptr<const OpenAudioFile> f) : reader(std::move(f)) {}
    // Reads and decodes the file in the client format and keeps the position that seek and tell
    // work on.
    ExtAudioFileReader reader;
};

namespace {

HandleSet<OpaqueAudioFileID>& liveFiles()
{
    static auto* set = new HandleSet<OpaqueAudioFileID>;  // outlives every handle
    return *set;
}

HandleSet<OpaqueExtAudioFile>& liveExtFiles()
{
    static auto* set = new HandleSet<OpaqueExtAudioFile>;
    return *set;
}

// Doubles as the handle check: null means the file is not open. The pointer leads into the file
// the handle refers to, so it must not be kept past AudioFileClose.
const AudioFileModel* modelOf(AudioFileID file)
{
    return file && liveFiles().contains(file) ? &file->file->model : nullptr;
}

bool validExt(ExtAudioFileRef file) { return file && liveExtFiles().contains(file); }

// The size of a property, or the status that refuses it.
OSStatus propertySize(const AudioFileModel& m, AudioFilePropertyID id, UInt32* size)
{
    // Used by both AudioFileGetPropertyInfo and AudioFileGetProperty, so they refuse the same
    // properties. The sizes here have to agree with the types that AudioFileGetProperty writes.
    switch (id) {
    case kAudioFilePropertyFileFormat: *size = sizeof(UInt32); return kAudio_NoError;
    case kAudioFilePropertyDataFormat: *size = sizeof(AudioStreamBasicDescription); return kAudio_NoError;
    case kAudioFilePropertyFormatList: *size = UInt32(m.formats.size() * sizeof(AudioFormatListItem)); return kAudio_NoError;
    case kAudioFilePropertyChannelLayout:
        // An empty layout means the file has none, and the property is refused. An empty magic
        // cookie, by contrast, is reported as a property of size 0.
        if (m.layout.empty())
            return kAudioFileUnsupportedPropertyError;
        *size = UInt32(m.layout.size());
        return kAudio_NoError;
    case kAudioFilePropertyMagicCookieData: *size = UInt32(m.cookie.size()); return kAudio_NoError;
    case kAudioFilePropertyMaximumPacketSize: *size = sizeof(UInt32); return kAudio_NoError;
    case kAudioFilePropertyAudioDataPacketCount: *size = sizeof(UInt64); return kAudio_NoError;
    case kAudioFilePropertyPacketTableInfo:
        // This refusal is what allows AudioFileGetProperty to dereference packetTable without
        // testing it again.
        if (!m.packetTable)
            return kAudioFileUnsupportedPropertyError;
        *size = sizeof(AudioFilePacketTableInfo);
        return kAudio_NoError;
    case kAudioFilePropertyInfoDictionary: *size = sizeof(CFDictionaryRef); return kAudio_NoError;
    default: return kAudioFileUnsupportedPropertyError;
    }
}

} // namespace

extern "C" {

OSStatus AudioFileOpenWithCallbacks(void* client, AudioFile_ReadProc readProc, AudioFile_WriteProc,
                                    AudioFile_GetSizeProc sizeProc, AudioFile_SetSizeProc, AudioFileTypeID,
                                    AudioFileID* outFile)
{
    // Reading and the file size are required. The write and set-size callbacks and the file type
    // are accepted but not used: the type is found by parsing.
    if (!outFile || !readProc || !sizeProc)
        return kAudio_ParamError;
    *outFile = nullptr;
    try {
        // Starts with an empty model. The parser reads through the reader stored in this same
        // object and fills the model in place, after which the file is shared as const.
        auto file = std::make_shared<OpenAudioFile>(OpenAudioFile{ByteReader(client, readProc, sizeProc), {}});
        // On failure the caller gets the parser's status, *outFile stays null and the shared
        // pointer frees the half-filled file.
        if (OSStatus s = parseAudioFile(file->reader, &file->model))
            return s;
        auto* handle = new OpaqueAudioFileID{std::move(file)};
        liveFiles().add(handle);
        *outFile = handle;
        return kAudio_NoError;
    } catch (const std::bad_alloc&) {
        // Running out of memory is turned into a status, because callers of a C interface cannot
        // be expected to catch a C++ exception.
        return kAudioFileUnspecifiedError;
    }
}

OSStatus AudioFileClose(AudioFileID file)
{
    if (!file || !liveFiles().remove(file))
        return kAudio_ParamError;
    // Drops this handle's reference alone. An extended file made from it keeps the file, and with
    // it the client's callbacks, so the client data must stay usable until that one is disposed of
    // too.
    delete file;
    return kAudio_NoError;
}

OSStatus AudioFileGetPropertyInfo(AudioFileID file, AudioFilePropertyID id, UInt32* outSize, UInt32* outWritable)
{
    const AudioFileModel* m = modelOf(file);
    if (!m)
        return kAudioFileNotOpenError;
    UInt32 size = 0;
    if (OSStatus s = propertySize(*m, id, &size))
        return s;
    if (outSize)
        *outSize = size;
    // Always 0, as the service has no call that sets a file property.
    if (outWritable)
        *outWritable = 0;
    return kAudio_NoError;
}

OSStatus AudioFileGetProperty(AudioFileID file, AudioFilePropertyID id, UInt32* ioSize, void* data)
{
    const AudioFileModel* m = modelOf(file);
    if (!m)
        return kAudioFileNotOpenError;
    if (!ioSize)
        return kAudio_ParamError;
    UInt32 size = 0;
    // Called for its status; the size itself is not used below. It turns away properties that this
    // file lacks before the switch reads them.
    if (OSStatus s = propertySize(*m, id, &size))
        return s;
    switch (id) {
    // The casts here and for the packet count fix the width written, so that it matches the 4 and
    // 8 bytes announced by propertySize.
    case kAudioFilePropertyFileFormat: return putValue(ioSize, data, UInt32(m->type));
    case kAudioFilePropertyDataFormat: return putValue(ioSize, data, m->dataFormat);
    case kAudioFilePropertyFormatList: return putArray(ioSize, data, m->formats);
    case kAudioFilePropertyChannelLayout: return putBytes(ioSize, data, m->layout.data(), m->layout.size());
    case kAudioFilePropertyMagicCookieData: return putBytes(ioSize, data, m->cookie.data(), m->cookie.size());
    case kAudioFilePropertyMaximumPacketSize: return putValue(ioSize, data, m->maxPacketSize);
    case kAudioFilePropertyAudioDataPacketCount: return putValue(ioSize, data, UInt64(m->packetCount()));
    case kAudioFilePropertyPacketTableInfo: return putValue(ioSize, data, *m->packetTable);
    case kAudioFilePropertyInfoDictionary: {
        // Checked before anything is built: if putValue refused the call afterwards, the new
        // dictionary would have no owner to release it.
        if (*ioSize < sizeof(CFDictionaryRef) || !data)
            return kAudio_ParamError;
        // A new dictionary each time; the caller releases it.
        std::vector<std::pair<CFTypeRef, CFTypeRef>> pairs;
        // Each new string starts with one reference and the dictionary adds a second; the loop
        // below takes the first away, so releasing the dictionary frees the strings as well. A
        // file without such text yields an empty dictionary, not an error.
        for (const auto& [key, value] : m->infoText)
            pairs.emplace_back(cf::makeString(key), cf::makeString(value));
        CFDictionaryRef dict = cf::makeDictionary(pairs);
        for (const auto& [key, value] : pairs) {
            CFRelease(key);  // the dictionary holds its own references
            CFRelease(value);
        }
        return putValue(ioSize, data, dict);
    }
    default: return kAudioFileUnsupportedPropertyError;
    }
}

OSStatus AudioFileGetUserDataSize(AudioFileID file, UInt32 id, UInt32 index, UInt32* outSize)
{
    const AudioFileModel* m = modelOf(file);
    if (!m)
        return kAudioFileNotOpenError;
    if (!outSize)
        return kAudio_ParamError;
    // The one chunk offered as raw user data is the info chunk, at index 0. Another id or index,
    // or a file without that chunk, gets the same invalid-chunk status.
    if (id != fourcc("info") || index != 0 || !m->infoChunk)
        return kAudioFileInvalidChunkError;
    *outSize = UInt32(m->infoChunk->size());
    return kAudio_NoError;
}

OSStatus AudioFileGetUserData(AudioFileID file, UInt32 id, UInt32 index, UInt32* ioSize, void* data)
{
    const AudioFileModel* m = modelOf(file);
    if (!m)
        return kAudioFileNotOpenError;
    // The test for the chunk has to come before the return below, which dereferences it.
    if (id != fourcc("info") || index != 0 || !m->infoChunk)
        return kAudioFileInvalidChunkError;
    return putBytes(ioSize, data, m->infoChunk->data(), m->infoChunk->size());
}

OSStatus ExtAudioFileWrapAudioFileID(AudioFileID file, Boolean forWriting, ExtAudioFileRef* outFile)
{
    if (!outFile)
        return kAudio_ParamError;
    *outFile = nullptr;
    // The model is not needed here; the call serves to confirm that the handle is open before
    // file->file is read.
    if (!modelOf(file))
        return kAudioFileNotOpenError;
    if (forWriting)
        return kAudioFileUnsupportedDataFormatError;  // files are opened for reading only
    try {
        // Copies the shared pointer, not the AudioFileID, so the new object does not depend on the
        // handle it came from.
        auto* ext = new OpaqueExtAudioFile(file->file);
        liveExtFiles().add(ext);
        *outFile = ext;
        return kAudio_NoError;
    } catch (const std::bad_alloc&) {
        return kAudioFileUnspecifiedError;
    }
}

OSStatus ExtAudioFileDispose(ExtAudioFileRef file)
{
    // Works like AudioFileClose: a handle that is unknown or already disposed of fails here and is
    // not deleted again.
    if (!file || !liveExtFiles().remove(file))
        return kAudio_ParamError;
    delete file;
    return kAudio_NoError;
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID id, UInt32 size, const void* data)
{
    if (!validExt(file))
        return kAudioFileNotOpenError;
    // The client format is the one property that can be set; the converter can be read but not
    // replaced.
    if (id != kExtAudioFileProperty_ClientDataFormat)
        return kAudioFileUnsupportedPropertyError;
    AudioStreamBasicDescription client;
    // takeValue is shared with the converters and reports a wrong size with a converter status,
    // which is translated into the parameter error for callers of the file service. Other statuses
    // pass through.
    if (OSStatus s = takeValue(size, data, &client))
        return s == kAudioConverterErr_BadPropertySizeError ? kAudio_ParamError : s;
    try {
        return file->reader.setClientFormat(client);
    } catch (const std::bad_alloc&) {
        return kAudioFileUnspecifiedError;
    }
}

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID id, UInt32* ioSize, void* data)
{
    if (!validExt(file))
        return kAudioFileNotOpenError;
    // Lets the caller reach the converter behind the reader, for instance to use the
    // AudioConverter property calls on it.
    if (id == kExtAudioFileProperty_AudioConverter)
        return putValue(ioSize, data, file->reader.converter());
    if (id != kExtAudioFileProperty_ClientDataFormat)
        return kAudioFileUnsupportedPropertyError;
    return putValue(ioSize, data, file->reader.clientFormat());
}

OSStatus ExtAudioFileRead(ExtAudioFileRef file, UInt32* ioFrames, AudioBufferList* list)
{
    if (!validExt(file))
        return kAudioFileNotOpenError;
    // Reading can allocate memory, so a failed allocation is reported as a status here too.
    try {
        return file->reader.read(ioFrames, list);
    } catch (const std::bad_alloc&) {
        return kAudioFileUnspecifiedError;
    }
}

OSStatus ExtAudioFileSeek(ExtAudioFileRef file, SInt64 frame)
{
    if (!validExt(file))
        return kAudioFileNotOpenError;
    return file->reader.seek(frame);
}

OSStatus ExtAudioFileTell(ExtAudioFileRef file, SInt64* outFrame)
{
    if (!validExt(file))
        return kAudioFileNotOpenError;
    // The handle is checked first, so a closed file reports not open even when outFrame is null.
    if (!outFrame)
        return kAudio_ParamError;
    *outFrame = file->reader.tell();
    return kAudio_NoError;
}

} // extern "C"

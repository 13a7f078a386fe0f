// The audio file service. No container reader is built in yet: every file is reported as of an
// unsupported type, so callers fall through to their other readers, and calls on handles fail.
#include "platform/toolbox/api/AudioToolbox.h"

extern "C" {

OSStatus AudioFileOpenWithCallbacks(void*, AudioFile_ReadProc readProc, AudioFile_WriteProc, AudioFile_GetSizeProc,
                                    AudioFile_SetSizeProc, AudioFileTypeID, AudioFileID* outFile)
{
    if (!outFile || !readProc)
        return kAudio_ParamError;
    *outFile = nullptr;
    return kAudioFileUnsupportedFileTypeError;
}

OSStatus AudioFileClose(AudioFileID file) { return file ? kAudioFileNotOpenError : kAudio_ParamError; }

OSStatus AudioFileGetPropertyInfo(AudioFileID, AudioFilePropertyID, UInt32*, UInt32*) { return kAudioFileNotOpenError; }

OSStatus AudioFileGetProperty(AudioFileID, AudioFilePropertyID, UInt32*, void*) { return kAudioFileNotOpenError; }

OSStatus AudioFileGetUserDataSize(AudioFileID, UInt32, UInt32, UInt32*) { return kAudioFileNotOpenError; }

OSStatus AudioFileGetUserData(AudioFileID, UInt32, UInt32, UInt32*, void*) { return kAudioFileNotOpenError; }

OSStatus ExtAudioFileWrapAudioFileID(AudioFileID, Boolean, ExtAudioFileRef* outFile)
{
    if (outFile)
        *outFile = nullptr;
    return kAudioFileNotOpenError;
}

OSStatus ExtAudioFileDispose(ExtAudioFileRef file) { return file ? kAudioFileNotOpenError : kAudio_ParamError; }

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef, ExtAudioFilePropertyID, UInt32, const void*)
{
    return kAudioFileNotOpenError;
}

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef, ExtAudioFilePropertyID, UInt32*, void*)
{
    return kAudioFileNotOpenError;
}

OSStatus ExtAudioFileRead(ExtAudioFileRef, UInt32*, AudioBufferList*) { return kAudioFileNotOpenError; }

OSStatus ExtAudioFileSeek(ExtAudioFileRef, SInt64) { return kAudioFileNotOpenError; }

OSStatus ExtAudioFileTell(ExtAudioFileRef, SInt64*) { return kAudioFileNotOpenError; }

} // extern "C"

// The audio format service: facts about a stream format.
#include "platform/toolbox/engine/Property.h"

namespace {

// Decides which formats AudioFormatGetProperty knows besides linear PCM. An ID that falls to
// default gets kAudioFormatUnknownFormatError there, so a new compressed format has to be listed
// here before it can be asked about.
bool isCompressed(AudioFormatID id)
{
    switch (id) {
    case kAudioFormatMPEG4AAC:
    case kAudioFormatMPEG4AAC_HE:
    case kAudioFormatMPEG4AAC_HE_V2:
    case kAudioFormatAppleLossless:
    case kAudioFormatMPEGLayer1:
    case kAudioFormatMPEGLayer2:
    case kAudioFormatMPEGLayer3:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID id, UInt32 specifierSize, const void* specifier,
                                    UInt32* outSize)
{
    if (id != kAudioFormatProperty_FormatIsExternallyFramed)
        return kAudioFormatUnsupportedPropertyError;
    // The specifier has to be exactly one stream description. Its contents are not looked at here,
    // so an unknown format still gets a size.
    if (!specifier || specifierSize != sizeof(AudioStreamBasicDescription))
        return kAudioFormatBadPropertySizeError;
    if (outSize)
        *outSize = sizeof(UInt32);
    return kAudio_NoError;
}

OSStatus AudioFormatGetProperty(AudioFormatPropertyID id, UInt32 specifierSize, const void* specifier,
                                UInt32* ioSize, void* data)
{
    if (id != kAudioFormatProperty_FormatIsExternallyFramed)
        return kAudioFormatUnsupportedPropertyError;
    if (!specifier || specifierSize != sizeof(AudioStreamBasicDescription))
        return kAudioFormatBadPropertySizeError;
    AudioStreamBasicDescription asbd;
    // Copied rather than cast, so the caller's pointer need not be aligned for the struct.
    std::memcpy(&asbd, specifier, sizeof asbd);
    if (asbd.mFormatID != kAudioFormatLinearPCM && !isCompressed(asbd.mFormatID))
        return kAudioFormatUnknownFormatError;
    // Packets of compressed formats vary in size, so they travel with descriptions.
    UInt32 framed = isCompressed(asbd.mFormatID) && asbd.mBytesPerPacket == 0;
    // AAC with mBytesPerPacket 0 answers 1; AAC with a fixed 400 bytes per packet answers 0, and
    // so does PCM.
    return toolbox::putValue(ioSize, data, framed);
}

} // extern "C"

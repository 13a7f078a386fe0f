// The C interface of the audio toolbox library (libCoreAudioToolbox.so): audio converters, audio
// codecs and the component registry, the audio format service, audio files and extended audio
// files. Every call returns an OSStatus (0 on success) unless noted.
//
// Property IDs are this library's own four-character codes; only their names are shared with the
// program. Records are laid out as the program reads them by size.
#pragma once

#include "platform/toolbox/api/AudioToolboxTypes.h"
#include "platform/toolbox/api/CoreFoundation.h"

#if defined(__GNUC__)
#define TOOLBOX_API __attribute__((visibility("default")))
#else
#define TOOLBOX_API
#endif

extern "C" {

typedef FourCharCode OSType;

// ---- Status codes ---------------------------------------------------------------------------
enum : OSStatus {
    kAudio_NoError = 0,
    kAudio_ParamError = -50,                              // bad argument or value
    kAudio_FileIOError = -36,                             // read callback failed
    kAudioConverterErr_FormatNotSupported = fourcc("fmt?"),
    kAudioConverterErr_PropertyNotSupported = fourcc("prop"),
    kAudioConverterErr_BadPropertySizeError = fourcc("!siz"),
    kAudioConverterErr_RequiresPacketDescriptionsError = fourcc("!pkd"),
    kAudioConverterErr_InvalidOutputSize = fourcc("otsz"),
    kAudioConverterErr_UnspecifiedError = fourcc("wht?"),
    kAudioCodecUnknownPropertyError = fourcc("prop"),
    kAudioCodecBadPropertySizeError = fourcc("!siz"),
    kAudioCodecIllegalOperationError = fourcc("nope"),
    kAudioCodecBadDataError = fourcc("!dat"),
    kAudioFileUnsupportedDataFormatError = fourcc("fmt?"),
    kAudioFileUnsupportedFileTypeError = fourcc("typ?"),
    kAudioFileUnsupportedPropertyError = fourcc("pty?"),
    kAudioFileInvalidChunkError = fourcc("chk?"),
    kAudioFileUnspecifiedError = fourcc("wht?"),
    kAudioFileNotOpenError = -38,
    kAudioFileEndOfFileError = -39,
    kAudioFormatUnknownFormatError = fourcc("!fmt"),
    kAudioFormatUnsupportedPropertyError = fourcc("prop"),
    kAudioFormatBadPropertySizeError = fourcc("!siz"),
};

// ---- Records ---------------------------------------------------------------------------------
struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};

// Variable length: mNumberBuffers entries (one interleaved buffer, or one per channel).
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};

struct AudioConverterPrimeInfo {
    UInt32 leadingFrames;
    UInt32 trailingFrames;
};

struct AudioFilePacketTableInfo {
    SInt64 mNumberValidFrames;
    SInt32 mPrimingFrames;
    SInt32 mRemainderFrames;
};

struct AudioComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};

static_assert(sizeof(AudioBufferList) == 24, "one-buffer list");
static_assert(sizeof(AudioStreamPacketDescription) == 16, "packet description is 16 bytes");
static_assert(sizeof(AudioFilePacketTableInfo) == 16, "packet table is 16 bytes");
static_assert(sizeof(AudioComponentDescription) == 20, "component description is 20 bytes");
static_assert(sizeof(AudioFormatListItem) == 48, "format list item is 48 bytes");

// ---- Handles ---------------------------------------------------------------------------------
typedef struct OpaqueAudioConverter* AudioConverterRef;
typedef struct OpaqueAudioComponent* AudioComponent;
typedef struct ComponentInstanceRecord* AudioComponentInstance;
typedef AudioComponentInstance AudioCodec;
typedef struct OpaqueAudioFileID* AudioFileID;
typedef struct OpaqueExtAudioFile* ExtAudioFileRef;

typedef UInt32 AudioConverterPropertyID;
typedef UInt32 AudioCodecPropertyID;
typedef UInt32 AudioFormatPropertyID;
typedef UInt32 AudioFilePropertyID;
typedef UInt32 ExtAudioFilePropertyID;
typedef UInt32 AudioFileTypeID;

// ---- Component types and codes ---------------------------------------------------------------
enum : OSType {
    kAudioEncoderComponentType = fourcc("aenc"),
    kAudioDecoderComponentType = fourcc("adec"),
    kAudioComponentManufacturer_Apple = fourcc("appl"),
};

// ---- Converter properties --------------------------------------------------------------------
enum : AudioConverterPropertyID {
    kAudioConverterCurrentInputStreamDescription = fourcc("cisd"),   // ASBD, get
    kAudioConverterCurrentOutputStreamDescription = fourcc("acod"),  // ASBD, get
    kAudioConverterCompressionMagicCookie = fourcc("cmgc"),          // bytes, get
    kAudioConverterDecompressionMagicCookie = fourcc("dmgc"),        // bytes, set
    kAudioConverterInputChannelLayout = fourcc("icly"),              // AudioChannelLayout
    kAudioConverterOutputChannelLayout = fourcc("ocly"),             // AudioChannelLayout
    kAudioConverterEncodeBitRate = fourcc("ebrt"),                   // UInt32 bit/s
    kAudioConverterApplicableEncodeBitRates = fourcc("aebr"),        // AudioValueRange[]
    kAudioConverterApplicableEncodeSampleRates = fourcc("aesr"),     // AudioValueRange[]
    kAudioConverterAvailableEncodeChannelLayoutTags = fourcc("aelt"),// AudioChannelLayoutTag[]
    kAudioConverterCodecQuality = fourcc("cdqu"),                    // UInt32 0..127
    kAudioConverterPropertyMaximumOutputPacketSize = fourcc("mops"), // UInt32 bytes
    kAudioConverterPrimeInfo = fourcc("prmi"),                       // AudioConverterPrimeInfo
    kAudioConverterSampleRateConverterQuality = fourcc("srcq"),      // UInt32 0..127
    kAudioConverterSampleRateConverterComplexity = fourcc("srca"),   // UInt32 FourCC
    // A decoder's readings of its stream, richest first (AudioFormatListItem[], get): for AAC
    // declared at its core rate, the HE-AAC reading at the output rate once the packets decoded
    // so far come out with SBR (at twice the core rate) or parametric stereo (a mono core in two
    // channels), however the configuration signals it.
    kAudioConverterPropertyFormatList = fourcc("flst"),
    // The packets a decoder found damaged and concealed (with silence of their length) since it
    // was made (UInt32, get); a decoder that cannot tell does not have the property.
    kAudioConverterPropertyDamagedPacketCount = fourcc("dmpc"),
};

// Properties shared by codecs and the converters built on them.
enum : AudioCodecPropertyID {
    kAudioCodecPropertyBitRateControlMode = fourcc("brcm"),                // UInt32, below
    kAudioCodecPropertySoundQualityForVBR = fourcc("vbrq"),                // UInt32 0..127
    kAudioCodecPropertyAvailableOutputSampleRates = fourcc("aosr"),        // AudioValueRange[]
    kAudioCodecPropertyAvailableOutputChannelLayoutTags = fourcc("aolt"),  // AudioChannelLayoutTag[]
    kAudioCodecPropertyAvailableInputSampleRates = fourcc("aisr"),         // AudioValueRange[]
};

enum : UInt32 {
    kAudioCodecBitRateControlMode_Constant = 0,
    kAudioCodecBitRateControlMode_LongTermAverage = 1,
    kAudioCodecBitRateControlMode_VariableConstrained = 2,
    kAudioCodecBitRateControlMode_Variable = 3,
};

// Sample-rate converter complexities.
enum : UInt32 {
    kAudioConverterSampleRateConverterComplexity_Linear = fourcc("line"),
    kAudioConverterSampleRateConverterComplexity_Normal = fourcc("norm"),
    kAudioConverterSampleRateConverterComplexity_Mastering = fourcc("bats"),
};

// Quality values (codec quality and sample-rate converter quality).
enum : UInt32 {
    kAudioConverterQuality_Max = 0x7F,
    kAudioConverterQuality_High = 0x60,
    kAudioConverterQuality_Medium = 0x40,
    kAudioConverterQuality_Low = 0x20,
    kAudioConverterQuality_Min = 0,
};

// ---- Format service --------------------------------------------------------------------------
enum : AudioFormatPropertyID {
    // Specifier: an AudioStreamBasicDescription; value: UInt32, 1 when packets need descriptions.
    kAudioFormatProperty_FormatIsExternallyFramed = fourcc("fief"),
};

// ---- Audio file service ----------------------------------------------------------------------
enum : AudioFilePropertyID {
    kAudioFilePropertyFileFormat = fourcc("ffmt"),            // AudioFileTypeID
    kAudioFilePropertyDataFormat = fourcc("dfmt"),            // ASBD
    kAudioFilePropertyFormatList = fourcc("flst"),            // AudioFormatListItem[]
    kAudioFilePropertyChannelLayout = fourcc("clay"),         // AudioChannelLayout
    kAudioFilePropertyMagicCookieData = fourcc("mgck"),       // bytes
    kAudioFilePropertyMaximumPacketSize = fourcc("mxps"),     // UInt32
    kAudioFilePropertyAudioDataPacketCount = fourcc("apct"),  // UInt64
    kAudioFilePropertyPacketTableInfo = fourcc("ptbi"),       // AudioFilePacketTableInfo
    kAudioFilePropertyInfoDictionary = fourcc("idic"),        // CFDictionaryRef, caller releases
};

enum : AudioFileTypeID {
    kAudioFileCAFType = fourcc("caff"),
    kAudioFileAIFFType = fourcc("AIFF"),
    kAudioFileAIFCType = fourcc("AIFC"),
    kAudioFileWAVEType = fourcc("WAVE"),
    kAudioFileMP3Type = fourcc("MPG3"),
    kAudioFileMP2Type = fourcc("MPG2"),
    kAudioFileMP1Type = fourcc("MPG1"),
    kAudioFileAAC_ADTSType = fourcc("adts"),
};

enum : ExtAudioFilePropertyID {
    kExtAudioFileProperty_ClientDataFormat = fourcc("cfmt"),  // ASBD, set
    kExtAudioFileProperty_AudioConverter = fourcc("acnv"),    // AudioConverterRef, get; null for PCM
};

// ---- Callbacks -------------------------------------------------------------------------------
// Supplies converter input. PCM input: *ioNumberDataPackets frames are wanted; answer with the
// frames given (0 at the end) and point ioData's buffers at them. Compressed input: one packet,
// with *outDataPacketDescription pointing at its description. A non-zero status aborts the fill.
typedef OSStatus (*AudioConverterComplexInputDataProc)(
    AudioConverterRef inAudioConverter, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
    AudioStreamPacketDescription** outDataPacketDescription, void* inUserData);

// A component factory as exported by a codec library. The value it returns is opaque to callers;
// the registry recognises the factories of this library only.
typedef void* (*AudioComponentFactoryFunction)(const AudioComponentDescription* inDesc);

typedef OSStatus (*AudioFile_ReadProc)(void* inClientData, SInt64 inPosition, UInt32 requestCount,
                                       void* buffer, UInt32* actualCount);
typedef OSStatus (*AudioFile_WriteProc)(void* inClientData, SInt64 inPosition, UInt32 requestCount,
                                        const void* buffer, UInt32* actualCount);
typedef SInt64 (*AudioFile_GetSizeProc)(void* inClientData);
typedef OSStatus (*AudioFile_SetSizeProc)(void* inClientData, SInt64 inSize);

// ---- Audio converter -------------------------------------------------------------------------
// Creates a converter between two formats. A compressed output whose mFramesPerPacket or
// mSampleRate is 0 is completed by the encoder. Unsupported pairs give 'fmt?'.
TOOLBOX_API OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
                                       const AudioStreamBasicDescription* inDestinationFormat,
                                       AudioConverterRef* outAudioConverter);
TOOLBOX_API OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter);
TOOLBOX_API OSStatus AudioConverterReset(AudioConverterRef inAudioConverter);
TOOLBOX_API OSStatus AudioConverterGetPropertyInfo(AudioConverterRef inAudioConverter,
                                                   AudioConverterPropertyID inPropertyID,
                                                   UInt32* outSize, Boolean* outWritable);
TOOLBOX_API OSStatus AudioConverterGetProperty(AudioConverterRef inAudioConverter,
                                               AudioConverterPropertyID inPropertyID,
                                               UInt32* ioPropertyDataSize, void* outPropertyData);
TOOLBOX_API OSStatus AudioConverterSetProperty(AudioConverterRef inAudioConverter,
                                               AudioConverterPropertyID inPropertyID,
                                               UInt32 inPropertyDataSize,
                                               const void* inPropertyData);
// Fills outOutputData with up to *ioOutputDataPacketSize packets (frames for PCM output) and
// returns the count produced there; fewer only at the end of the input, 0 once everything is out.
TOOLBOX_API OSStatus AudioConverterFillComplexBuffer(
    AudioConverterRef inAudioConverter, AudioConverterComplexInputDataProc inInputDataProc,
    void* inInputDataProcUserData, UInt32* ioOutputDataPacketSize, AudioBufferList* outOutputData,
    AudioStreamPacketDescription* outPacketDescription);

// ---- Audio codecs and components -------------------------------------------------------------
// Matching: a field matches when the search field is 0, the registered field is 0, or both agree.
TOOLBOX_API AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                                  const AudioComponentDescription* inDesc);
TOOLBOX_API OSStatus AudioComponentInstanceNew(AudioComponent inComponent,
                                               AudioComponentInstance* outInstance);
TOOLBOX_API OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);
TOOLBOX_API OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion);
TOOLBOX_API OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                                  AudioComponentDescription* outDesc);
TOOLBOX_API OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName);
TOOLBOX_API UInt32 AudioComponentCount(const AudioComponentDescription* inDesc);
// Registers a component made by a factory of this library; returns null for a foreign factory.
TOOLBOX_API AudioComponent AudioComponentRegister(const AudioComponentDescription* inDesc,
                                                  CFStringRef inName, UInt32 inVersion,
                                                  AudioComponentFactoryFunction inFactory);
TOOLBOX_API OSStatus AudioCodecGetPropertyInfo(AudioCodec inCodec, AudioCodecPropertyID inPropertyID,
                                               UInt32* outSize, Boolean* outWritable);
TOOLBOX_API OSStatus AudioCodecGetProperty(AudioCodec inCodec, AudioCodecPropertyID inPropertyID,
                                           UInt32* ioPropertyDataSize, void* outPropertyData);
TOOLBOX_API OSStatus AudioCodecSetProperty(AudioCodec inCodec, AudioCodecPropertyID inPropertyID,
                                           UInt32 inPropertyDataSize, const void* inPropertyData);

// The HE-AAC encoder's factory. Registering it ('aenc'/'aach') makes the encoder available;
// before that neither AudioComponentFindNext nor AudioConverterNew knows 'aach' as an output.
TOOLBOX_API void* ACMP4AACHighEfficiencyEncoderFactory(const AudioComponentDescription* inDesc);

// ---- Audio format service --------------------------------------------------------------------
TOOLBOX_API OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID inPropertyID,
                                                UInt32 inSpecifierSize, const void* inSpecifier,
                                                UInt32* outPropertyDataSize);
TOOLBOX_API OSStatus AudioFormatGetProperty(AudioFormatPropertyID inPropertyID,
                                            UInt32 inSpecifierSize, const void* inSpecifier,
                                            UInt32* ioPropertyDataSize, void* outPropertyData);

// ---- Audio files -----------------------------------------------------------------------------
TOOLBOX_API OSStatus AudioFileOpenWithCallbacks(void* inClientData, AudioFile_ReadProc inReadFunc,
                                                AudioFile_WriteProc inWriteFunc,
                                                AudioFile_GetSizeProc inGetSizeFunc,
                                                AudioFile_SetSizeProc inSetSizeFunc,
                                                AudioFileTypeID inFileTypeHint,
                                                AudioFileID* outAudioFile);
TOOLBOX_API OSStatus AudioFileClose(AudioFileID inAudioFile);
TOOLBOX_API OSStatus AudioFileGetPropertyInfo(AudioFileID inAudioFile,
                                              AudioFilePropertyID inPropertyID, UInt32* outDataSize,
                                              UInt32* isWritable);
TOOLBOX_API OSStatus AudioFileGetProperty(AudioFileID inAudioFile, AudioFilePropertyID inPropertyID,
                                          UInt32* ioDataSize, void* outPropertyData);
TOOLBOX_API OSStatus AudioFileGetUserDataSize(AudioFileID inAudioFile, UInt32 inUserDataID,
                                              UInt32 inIndex, UInt32* outUserDataSize);
TOOLBOX_API OSStatus AudioFileGetUserData(AudioFileID inAudioFile, UInt32 inUserDataID,
                                          UInt32 inIndex, UInt32* ioUserDataSize, void* outUserData);

TOOLBOX_API OSStatus ExtAudioFileWrapAudioFileID(AudioFileID inFileID, Boolean inForWriting,
                                                 ExtAudioFileRef* outExtAudioFile);
TOOLBOX_API OSStatus ExtAudioFileDispose(ExtAudioFileRef inExtAudioFile);
TOOLBOX_API OSStatus ExtAudioFileSetProperty(ExtAudioFileRef inExtAudioFile,
                                             ExtAudioFilePropertyID inPropertyID,
                                             UInt32 inPropertyDataSize, const void* inPropertyData);
TOOLBOX_API OSStatus ExtAudioFileGetProperty(ExtAudioFileRef inExtAudioFile,
                                             ExtAudioFilePropertyID inPropertyID,
                                             UInt32* ioPropertyDataSize, void* outPropertyData);
TOOLBOX_API OSStatus ExtAudioFileRead(ExtAudioFileRef inExtAudioFile, UInt32* ioNumberFrames,
                                      AudioBufferList* ioData);
TOOLBOX_API OSStatus ExtAudioFileSeek(ExtAudioFileRef inExtAudioFile, SInt64 inFrameOffset);
TOOLBOX_API OSStatus ExtAudioFileTell(ExtAudioFileRef inExtAudioFile, SInt64* outFrameOffset);

// ---- Library version -------------------------------------------------------------------------
// A version block laid out like a version resource: a header, then the fixed file information
// starting with the signature 0xFEEF04BD (bytes BD 04 EF FE); the file version follows as two
// little-endian words 8 and 12 bytes after the signature (major.minor, build.revision).
TOOLBOX_API extern const unsigned char lorv_version_resource[];
TOOLBOX_API extern const UInt32 lorv_version_resource_size;

} // extern "C"

// How a codec engine plugs into the audio toolbox library.
//
// The C interface (api/AudioToolbox.h) is a thin shell: an AudioConverterRef owns one
// ConverterEngine, an AudioComponent is one registered ComponentEngine, an AudioCodec is one
// CodecInstance. Engines are plain C++ objects; they never see the C handles.
//
// Registration. Each engine library (ALAC, decoders, resampler, the AAC encoders) provides one
// registration function that adds its components and converter factories to the Registry. The
// library calls every such function that was built in, once, on the first toolbox call; after that
// the registry only grows through AudioComponentRegister. Registration order is lookup order.
//
// Converter lookup by AudioConverterNew(in, out):
//   - out compressed, in 'lpcm': components of type 'aenc' whose subtype is out.mFormatID;
//   - in compressed, out 'lpcm': components of type 'adec' whose subtype is in.mFormatID;
//   - both 'lpcm': every ConverterFactory.
// The first candidate whose newConverter() succeeds wins; when all answer 'fmt?' (or none exists)
// the call fails with 'fmt?'. Any other status from a candidate stops the search and is returned.
//
// Property conventions (see engine/Property.h for helpers):
//   - unknown property: 'prop'; property known but not settable: 'prop' from setProperty;
//   - fixed-size value with a wrong size: '!siz'; value out of range or not offered: -50;
//   - getProperty copies at most *ioSize bytes and sets *ioSize to the bytes written.
// The shell answers kAudioConverterCurrentInputStreamDescription (the caller's input format) and
// kAudioConverterCurrentOutputStreamDescription (ConverterEngine::outputFormat()) itself; every
// other converter property goes to the engine.
//
// Threads. Calls on one converter or codec instance are serialised by the shell, so an engine
// needs no locking of its own; different converters may run on different threads at once, so
// engines must not share mutable state. Registration functions run once, before the first
// toolbox call is served.
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"

#include <cstdint>
#include <memory>

namespace toolbox {

// The input side of a conversion, provided by the shell around the caller's input procedure.
class ConverterInput {
public:
    virtual ~ConverterInput() = default;

    // PCM input: reads up to `frames` frames into dst, interleaved, in the engine's
    // ConverterEngine::pcmInputFormat(). *got receives the frames delivered: fewer than asked only
    // at the end of the input, 0 at the end (and on every later call until the converter is reset).
    virtual OSStatus readPcm(void* dst, UInt32 frames, UInt32* got) = 0;

    // Compressed input: the next packet. At the end *data is null and *size 0. The bytes stay
    // valid until the next call. *variableFrames is the packet description's frame count (0 when
    // the caller gave none).
    virtual OSStatus readPacket(const uint8_t** data, UInt32* size, UInt32* variableFrames) = 0;
};

// One conversion: an encoder, a decoder, a sample-rate or PCM format converter.
class ConverterEngine {
public:
    virtual ~ConverterEngine() = default;

    // The output description in force: what kAudioConverterCurrentOutputStreamDescription returns.
    // Unused fields are 0.
    virtual AudioStreamBasicDescription outputFormat() const = 0;

    // For engines with PCM input: the interleaved PCM format the engine reads through
    // ConverterInput::readPcm. The shell converts the caller's PCM into it (integer widths,
    // endianness, float/integer, interleaving) so engines read one fixed layout. Engines with
    // compressed input return the input format unchanged (it is not used).
    virtual AudioStreamBasicDescription pcmInputFormat() const = 0;

    virtual OSStatus getPropertyInfo(AudioConverterPropertyID id, UInt32* size, bool* writable) = 0;
    virtual OSStatus getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* data) = 0;
    virtual OSStatus setProperty(AudioConverterPropertyID id, UInt32 size, const void* data) = 0;

    // Produces up to *ioPackets packets (frames for PCM output) into out, pulling input as needed.
    // On return *ioPackets holds the count produced and out->mBuffers[i].mDataByteSize the bytes
    // written. Fewer than asked only when the input has ended and everything buffered is out; 0
    // once nothing is left. Compressed output fills one description per packet when descs is not
    // null (mStartOffset within the buffer, mDataByteSize, mVariableFramesInPacket: 0 when the
    // packet holds mFramesPerPacket frames). A packet is never 0 bytes long. A failing input
    // status is returned unchanged; what was produced before stays counted.
    virtual OSStatus fill(ConverterInput& input, UInt32* ioPackets, AudioBufferList* out,
                          AudioStreamPacketDescription* descs) = 0;

    // Drops all buffered input and output and starts a new stream (decoders and sample-rate
    // converters; encoders may ignore it).
    virtual void reset() = 0;
};

// An instance of a component as AudioComponentInstanceNew makes it: the codec properties
// (available rates and layouts and the like), with the same conventions as converter properties.
class CodecInstance {
public:
    virtual ~CodecInstance() = default;
    virtual OSStatus getPropertyInfo(AudioCodecPropertyID id, UInt32* size, bool* writable) = 0;
    virtual OSStatus getProperty(AudioCodecPropertyID id, UInt32* ioSize, void* data) = 0;
    virtual OSStatus setProperty(AudioCodecPropertyID id, UInt32 size, const void* data) = 0;
};

// A registered encoder ('aenc', subtype = output format ID) or decoder ('adec', subtype = input
// format ID).
class ComponentEngine {
public:
    virtual ~ComponentEngine() = default;

    // type, subtype, manufacturer ('appl' for the built-in ones), flags 0, mask 0.
    virtual AudioComponentDescription description() const = 0;
    virtual const char* name() const = 0;       // UTF-8
    virtual UInt32 version() const = 0;         // non-zero

    virtual std::unique_ptr<CodecInstance> newInstance() const = 0;

    // A converter for in -> out; 'fmt?' when this component does not serve the pair. May
    // complete compressed output fields given as 0 (frames per packet, sample rate) in the
    // engine's outputFormat().
    virtual OSStatus newConverter(const AudioStreamBasicDescription& in,
                                  const AudioStreamBasicDescription& out,
                                  std::unique_ptr<ConverterEngine>* engine) const = 0;
};

// A converter that belongs to no component: PCM to PCM (format or sample-rate conversion).
class ConverterFactory {
public:
    virtual ~ConverterFactory() = default;
    // As ComponentEngine::newConverter: 'fmt?' when the pair is not served.
    virtual OSStatus newConverter(const AudioStreamBasicDescription& in,
                                  const AudioStreamBasicDescription& out,
                                  std::unique_ptr<ConverterEngine>* engine) const = 0;
};

class Registry {
public:
    virtual ~Registry() = default;
    virtual void addComponent(std::shared_ptr<const ComponentEngine> component) = 0;
    virtual void addConverterFactory(std::shared_ptr<const ConverterFactory> factory) = 0;
};

// Registration functions of the engine libraries. The library calls each one that is linked in
// (the build defines TOOLBOX_HAVE_ALAC, TOOLBOX_HAVE_DECODERS, TOOLBOX_HAVE_RESAMPLER), in this
// order, after its own PCM converter and AAC-LC encoder. The HE-AAC encoder is not registered
// here: it becomes available only through ACMP4AACHighEfficiencyEncoderFactory.
void registerAlacEngines(Registry& registry);       // 'aenc'/'alac' and 'adec'/'alac'
void registerDecoderEngines(Registry& registry);    // 'adec' for 'aac ', 'aach', 'aacp', MPEG audio
void registerResamplerEngines(Registry& registry);  // 'lpcm' -> 'lpcm' at another rate

} // namespace toolbox

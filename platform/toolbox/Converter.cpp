// The audio converter calls: a handle owns one engine and adapts the caller's input procedure to
// the engine's input (PCM converted to the engine's layout, or one packet at a time).
#include "platform/toolbox/HandleSet.h"
#include "platform/toolbox/Registry.h"
#include "platform/toolbox/engine/Pcm.h"
#include "platform/toolbox/engine/Property.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

using namespace toolbox;

// State of one converter that has to last between fill calls. AudioConverterFillComplexBuffer
// holds mutex while the caller's input procedure runs, and the mutex is not recursive, so that
// procedure must not call the property, reset or fill functions on the same converter.
struct OpaqueAudioConverter {
    std::mutex mutex;
    AudioStreamBasicDescription input{};
    std::unique_ptr<ConverterEngine> engine;
    bool pcmInput = false;
    // This layout, pcm and engineFrameBytes are set up for PCM input alone; with compressed input
    // they keep their defaults and readPcm refuses to run.
    PcmLayout inputLayout;
    PcmConverter pcm;
    size_t engineFrameBytes = 0;
    bool ended = false;                 // the input procedure reported the end
    std::vector<AudioBuffer> bufferListStorage;  // room for one buffer per channel
};

namespace {

HandleSet<OpaqueAudioConverter>& liveConverters()
{
    static auto* set = new HandleSet<OpaqueAudioConverter>;  // outlives every converter
    return *set;
}

bool valid(AudioConverterRef converter) { return converter && liveConverters().contains(converter); }

// Lets the engine pull input through the caller's procedure. One is built on the stack for a
// single fill call, so the end-of-input flag is kept in the converter, where the next fill still
// sees it.
class ProcInput final : public ConverterInput {
public:
    ProcInput(AudioConverterRef converter, AudioConverterComplexInputDataProc proc, void* user)
        : m_converter(converter), m_proc(proc), m_user(user)
    {
    }

    OSStatus readPcm(void* dst, UInt32 frames, UInt32* got) override
    {
        *got = 0;
        OpaqueAudioConverter& c = *m_converter;
        if (!c.pcmInput)
            return kAudio_ParamError;
        // Non-interleaved input has one buffer per channel with one channel in each; interleaved
        // input has one buffer holding all channels.
        const UInt32 buffers = c.inputLayout.nonInterleaved ? c.inputLayout.channels : 1;
        auto* list = reinterpret_cast<AudioBufferList*>(c.bufferListStorage.data());
        // The distance from frame 0 to frame 1 within a source buffer, used below to turn a byte
        // count into frames.
        const size_t stride = c.pcm.sourceOffset(1);
        uint8_t* out = static_cast<uint8_t*>(dst);
        // Loops because the procedure may deliver less than asked. At the end of input *got stays
        // below frames and the status is still success, so the engine must look at *got.
        while (*got < frames && !c.ended) {
            list->mNumberBuffers = buffers;
            // The list is rebuilt on each pass because the procedure writes its own pointers and
            // sizes into it. Starting from null also reveals a procedure that supplied no data.
            for (UInt32 i = 0; i < buffers; ++i)
                list->mBuffers[i] = AudioBuffer{c.inputLayout.nonInterleaved ? 1 : c.inputLayout.channels, 0, nullptr};
            UInt32 n = frames - *got;
            OSStatus status = m_proc(m_converter, &n, list, nullptr, m_user);
            if (status != kAudio_NoError)
                return status;
            // No frames and no error means the end. The flag sticks, so the procedure is not
            // called again until AudioConverterReset clears it.
            if (n == 0) {
                c.ended = true;
                break;
            }
            // Never read past what the buffers hold, nor more than was asked.
            n = std::min(n, frames - *got);
            const void* sources[64];
            for (UInt32 i = 0; i < buffers; ++i) {
                const AudioBuffer& b = list->mBuffers[i];
                if (!b.mData) {
                    n = 0;
                    break;
                }
                // The smallest buffer decides. With interleaved 16-bit stereo the stride is 4: if
                // 1024 frames are claimed but the buffer holds 2000 bytes, n becomes 500 and the
                // next pass asks for the remaining 524. An incomplete frame at the end of a buffer
                // is not converted.
                n = std::min<UInt32>(n, UInt32(b.mDataByteSize / stride));
                sources[i] = b.mData;
            }
            if (n == 0) {
                // Data without bytes: treat as the end rather than asking forever.
                c.ended = true;
                break;
            }
            // Appends after the frames already converted, measured in the engine's frame size and
            // not the caller's.
            c.pcm.convert(sources, out + size_t(*got) * c.engineFrameBytes, n);
            *got += n;
        }
        return kAudio_NoError;
    }

    OSStatus readPacket(const uint8_t** data, UInt32* size, UInt32* variableFrames) override
    {
        *data = nullptr;
        *size = 0;
        *variableFrames = 0;
        OpaqueAudioConverter& c = *m_converter;
        // After the end the engine gets null data and size 0 with a success status, the same
        // answer as when the end is first met below.
        if (c.ended)
            return kAudio_NoError;
        auto* list = reinterpret_cast<AudioBufferList*>(c.bufferListStorage.data());
        list->mNumberBuffers = 1;
        list->mBuffers[0] = AudioBuffer{c.input.mChannelsPerFrame, 0, nullptr};
        AudioStreamPacketDescription* desc = nullptr;
        // Asks for a single packet, the unit in which the engine takes compressed input.
        UInt32 n = 1;
        OSStatus status = m_proc(m_converter, &n, list, &desc, m_user);
        if (status != kAudio_NoError)
            return status;
        const AudioBuffer& b = list->mBuffers[0];
        // A missing data pointer counts as the end even if the procedure reported a packet.
        if (n == 0 || !b.mData) {
            c.ended = true;
            return kAudio_NoError;
        }
        const uint8_t* base = static_cast<const uint8_t*>(b.mData);
        // With a description, the packet is a slice of the buffer; without one, the whole buffer
        // is the packet and the variable frame count stays 0. Either way the engine receives a
        // pointer into the caller's memory, not a copy.
        if (desc) {
            // The negative offset is ruled out before the cast, and the sum is made in 64 bits so
            // that it cannot wrap. Offset 100 with size 400 needs 500 bytes, so a 480-byte buffer
            // is refused.
            if (desc->mStartOffset < 0 || uint64_t(desc->mStartOffset) + desc->mDataByteSize > b.mDataByteSize)
                return kAudio_ParamError;
            *data = base + desc->mStartOffset;
            *size = desc->mDataByteSize;
            *variableFrames = desc->mVariableFramesInPacket;
        } else {
            *data = base;
            *size = b.mDataByteSize;
        }
        return kAudio_NoError;
    }

private:
    AudioConverterRef m_converter;
    AudioConverterComplexInputDataProc m_proc;
    void* m_user;
};

} // namespace

extern "C" {

OSStatus AudioConverterNew(const AudioStreamBasicDescription* in, const AudioStreamBasicDescription* out,
                           AudioConverterRef* outConverter)
{
    if (!in || !out || !outConverter)
        return kAudio_ParamError;
    *outConverter = nullptr;
    std::unique_ptr<ConverterEngine> engine;
    // The registry chooses the engine for this pair of formats; its status goes back to the caller
    // unchanged.
    OSStatus status = RegistryImpl::instance().newConverter(*in, *out, &engine);
    if (status != kAudio_NoError)
        return status;
    if (!engine)
        return kAudioConverterErr_UnspecifiedError;
    auto converter = std::unique_ptr<OpaqueAudioConverter>(new (std::nothrow) OpaqueAudioConverter);
    if (!converter)
        return kAudioConverterErr_UnspecifiedError;
    converter->input = *in;
    converter->pcmInput = in->mFormatID == kAudioFormatLinearPCM;
    if (converter->pcmInput) {
        PcmLayout target;
        // The engine names the PCM layout it wants. It must be interleaved, little-endian and have
        // the caller's channel count, since this step changes the sample layout and does not mix
        // channels.
        const AudioStreamBasicDescription wanted = engine->pcmInputFormat();
        if (!describePcm(*in, &converter->inputLayout) || !describePcm(wanted, &target) || target.nonInterleaved ||
            target.bigEndian || target.channels != converter->inputLayout.channels)
            return kAudioConverterErr_FormatNotSupported;
        converter->pcm = PcmConverter(converter->inputLayout, target);
        converter->engineFrameBytes = wanted.mBytesPerFrame;
    }
    // Room for a list header plus 64 buffers, counted in AudioBuffer elements so that the storage
    // is suitably aligned. The leading 1 makes up for the division rounding down: with 8-byte
    // pointers (24 + 1024) / 16 gives 65, and 66 elements are 1056 bytes for the 1048 needed.
    converter->bufferListStorage.resize(1 + (sizeof(AudioBufferList) + 64 * sizeof(AudioBuffer)) / sizeof(AudioBuffer));
    converter->engine = std::move(engine);
    *outConverter = converter.release();
    liveConverters().add(*outConverter);
    return kAudio_NoError;
}

OSStatus AudioConverterDispose(AudioConverterRef converter)
{
    // Leaves the live set first, so later calls with this handle are refused and a repeated
    // dispose does not delete twice.
    if (!converter || !liveConverters().remove(converter))
        return kAudio_ParamError;
    delete converter;
    return kAudio_NoError;
}

OSStatus AudioConverterReset(AudioConverterRef converter)
{
    if (!valid(converter))
        return kAudio_ParamError;
    std::lock_guard lock(converter->mutex);
    // Both parts are needed: clearing the flag lets the input procedure be called again, and the
    // engine drops its own state.
    converter->ended = false;
    converter->engine->reset();
    return kAudio_NoError;
}

OSStatus AudioConverterGetPropertyInfo(AudioConverterRef converter, AudioConverterPropertyID id, UInt32* size,
                                       Boolean* writable)
{
    if (!valid(converter))
        return kAudio_ParamError;
    std::lock_guard lock(converter->mutex);
    bool canWrite = false;
    OSStatus status;
    // The two stream descriptions are answered by the handle and reported as read-only, which
    // matches the refusal in AudioConverterSetProperty. Other properties belong to the engine.
    if (id == kAudioConverterCurrentInputStreamDescription || id == kAudioConverterCurrentOutputStreamDescription)
        status = putInfo(size, &canWrite, sizeof(AudioStreamBasicDescription), false);
    else
        status = converter->engine->getPropertyInfo(id, size, &canWrite);
    if (status == kAudio_NoError && writable)
        *writable = canWrite;
    return status;
}

OSStatus AudioConverterGetProperty(AudioConverterRef converter, AudioConverterPropertyID id, UInt32* ioSize,
                                   void* data)
{
    if (!valid(converter) || !ioSize)
        return kAudio_ParamError;
    std::lock_guard lock(converter->mutex);
    if (id == kAudioConverterCurrentInputStreamDescription)
        return putValue(ioSize, data, converter->input);
    // Asked of the engine, because the output description given to AudioConverterNew is not kept
    // in the converter.
    if (id == kAudioConverterCurrentOutputStreamDescription)
        return putValue(ioSize, data, converter->engine->outputFormat());
    return converter->engine->getProperty(id, ioSize, data);
}

OSStatus AudioConverterSetProperty(AudioConverterRef converter, AudioConverterPropertyID id, UInt32 size,
                                   const void* data)
{
    if (!valid(converter))
        return kAudio_ParamError;
    std::lock_guard lock(converter->mutex);
    if (id == kAudioConverterCurrentInputStreamDescription || id == kAudioConverterCurrentOutputStreamDescription)
        return kAudioConverterErr_PropertyNotSupported;
    return converter->engine->setProperty(id, size, data);
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter, AudioConverterComplexInputDataProc proc,
                                         void* user, UInt32* ioPackets, AudioBufferList* out,
                                         AudioStreamPacketDescription* descs)
{
    if (!valid(converter) || !proc || !ioPackets || !out || out->mNumberBuffers == 0)
        return kAudio_ParamError;
    std::lock_guard lock(converter->mutex);
    // Lives for this call alone, so the procedure and user pointer may differ from one fill to the
    // next.
    ProcInput input(converter, proc, user);
    return converter->engine->fill(input, ioPackets, out, descs);
}

} // extern "C"

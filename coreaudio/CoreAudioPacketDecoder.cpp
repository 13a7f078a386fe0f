/*
 * Decodes by pull: decode() asks the converter for PCM frames, and the converter calls back
 * through staticInputDataProc into inputDataProc, which takes compressed packets from the feeder.
 * The output format is fixed at construction from the input's codec, and callers size their
 * buffers by it. The feeder is held as a bare pointer, so it must outlive the last decode().
 */
#include "coreaudio/CoreAudioPacketDecoder.h"

#include "coreaudio/CoreAudioException.h"
#include <stdexcept>

namespace {

AudioStreamBasicDescription decodedFormat(const AudioStreamBasicDescription& in)
{
    AudioStreamBasicDescription out{};
    out.mSampleRate = in.mSampleRate;
    out.mFormatID = kAudioFormatLinearPCM;
    out.mChannelsPerFrame = in.mChannelsPerFrame;
    out.mFramesPerPacket = 1;
    // The cases below share a 4-byte slot per sample whatever the bit depth: stereo ALAC with
    // format flags 3 gives 24-bit samples in 8-byte frames.
    out.mBytesPerFrame = out.mBytesPerPacket = 4 * in.mChannelsPerFrame;
    switch (in.mFormatID) {
    case kAudioFormatMPEGLayer1:
    case kAudioFormatMPEGLayer2:
    case kAudioFormatMPEGLayer3:
    case kAudioFormatMPEG4AAC:
    case kAudioFormatMPEG4AAC_HE:
    case kAudioFormatMPEG4AAC_HE_V2:
        out.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        out.mBitsPerChannel = 32;
        break;
    case kAudioFormatAppleLossless:
        switch (in.mFormatFlags) {
        case 4:
            out.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
            out.mBitsPerChannel = 32;
            break;
        case 3: out.mFormatFlags = 20; out.mBitsPerChannel = 24; break;
        case 2: out.mFormatFlags = 20; out.mBitsPerChannel = 20; break;
        default: out.mFormatFlags = 20; out.mBitsPerChannel = 16; break;
        }
        break;
    default:
        throw std::runtime_error("Not supported input codec");
    }
    return out;
}

} // namespace

CoreAudioPacketDecoder::CoreAudioPacketDecoder(IPacketFeeder* feeder,
                                               const AudioStreamBasicDescription& input)
    : m_input_desc(input), m_output_desc(decodedFormat(input)), m_feeder(feeder)
{
    const AudioStreamBasicDescription& iasbd = m_input_desc;
    const AudioStreamBasicDescription& oasbd = m_output_desc;
    m_converter = AudioConverterX(iasbd, oasbd);
    m_converter.setPrimeInfo(AudioConverterPrimeInfo{0, 0});
}

void CoreAudioPacketDecoder::reset()
{
    // Touches the converter alone: the feeder keeps its place, so a caller that seeks has to move
    // it separately.
    AudioConverterReset(m_converter);
}

void CoreAudioPacketDecoder::setMagicCookie(const std::vector<uint8_t>& v)
{
    if (&v != &m_cookie)
        m_cookie = v;
    m_converter.setDecompressionMagicCookie(m_cookie);
}

size_t CoreAudioPacketDecoder::decode(void* buffer, size_t nframes)
{
    AudioBufferList abl;
    abl.mNumberBuffers = 1;
    abl.mBuffers[0].mNumberChannels = m_output_desc.mChannelsPerFrame;
    abl.mBuffers[0].mData = buffer;
    abl.mBuffers[0].mDataByteSize = UInt32(nframes * m_output_desc.mBytesPerFrame);
    // A PCM packet is one frame, so this count goes in as the room in the buffer and comes back as
    // the frames produced. For 1024 stereo frames the buffer must hold 8192 bytes.
    UInt32 npackets = UInt32(nframes);
    CHECKCA(AudioConverterFillComplexBuffer(m_converter, staticInputDataProc, this, &npackets, &abl, nullptr));
    return npackets;
}

OSStatus CoreAudioPacketDecoder::staticInputDataProc(AudioConverterRef, UInt32* npackets,
                                                     AudioBufferList* abl,
                                                     AudioStreamPacketDescription** aspd,
                                                     void* userData)
{
    return static_cast<CoreAudioPacketDecoder*>(userData)->inputDataProc(npackets, abl, aspd);
}

OSStatus CoreAudioPacketDecoder::inputDataProc(UInt32* npackets, AudioBufferList* abl,
                                               AudioStreamPacketDescription** aspd)
{
    // One packet is handed over however many were asked for. Zero packets with status 0 tells the
    // converter that the input has ended, not that it failed.
    if (!m_feeder->feedPacket(&m_packet)) {
        *npackets = 0;
        abl->mBuffers[0].mData = nullptr;
        abl->mBuffers[0].mDataByteSize = 0;
        return 0;
    }
    *npackets = 1;
    // The converter reads the bytes after this function has returned, so they and their
    // description live in members that stay unchanged until the next callback.
    abl->mBuffers[0].mData = m_packet.data();
    abl->mBuffers[0].mDataByteSize = UInt32(m_packet.size());
    m_packet_desc.mStartOffset = 0;
    m_packet_desc.mVariableFramesInPacket = 0;
    m_packet_desc.mDataByteSize = UInt32(m_packet.size());
    if (aspd)
        *aspd = &m_packet_desc;
    return 0;
}

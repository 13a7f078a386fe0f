/*
 * Pulls PCM from a source through an audio converter and hands the encoded packets to a sink. Each
 * encodeChunk call asks the converter for up to n packets; the converter calls back into
 * inputDataProc for samples, and the output is passed on through writeSamples, which also updates
 * the counters. Those counters feed the bit-rate figures and getGaplessInfo, so the gapless report
 * is complete only after the last packet is written.
 */
#include "coreaudio/CoreAudioEncoder.h"

#include "coreaudio/CoreAudioException.h"
#include <cstdlib>
#include <cstring>

CoreAudioEncoder::CoreAudioEncoder(const AudioConverterXX& converter)
    : m_converter(converter), m_abl(nullptr, std::free)
{
    AudioStreamBasicDescription result;
    UInt32 size = sizeof result;
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterCurrentInputStreamDescription, &size, &result));
    m_input_desc = result;
    size = sizeof result;
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterCurrentOutputStreamDescription, &size, &result));
    m_output_desc = result;
    m_output_rate = m_output_desc.mSampleRate;

    // Externally framed formats do not carry packet boundaries in the data, so encodeChunk must
    // split their output by packet descriptions.
    UInt32 res = 0;
    size = sizeof res;
    CHECKCA(AudioFormatGetProperty( kAudioFormatProperty_FormatIsExternallyFramed, sizeof m_output_desc, &m_output_desc, &size, &res));
    m_externally_framed = res != 0;

    // calloc pairs with the std::free deleter given in the initializer list. AudioBufferList has
    // room for one buffer, which suffices for interleaved output.
    m_abl.reset(static_cast<AudioBufferList*>(std::calloc(1, sizeof(AudioBufferList))));
    if (!m_abl)
        throw std::bad_alloc();
    m_abl->mNumberBuffers = 1;
    m_abl->mBuffers[0].mNumberChannels = m_output_desc.mChannelsPerFrame;
}

size_t CoreAudioEncoder::readSamples(void* buffer, size_t nframes)
{
    return m_src->readSamples(buffer, nframes);
}

void CoreAudioEncoder::countWritten(size_t nbytes, size_t nframes)
{
    m_bytes_written += int64_t(nbytes);
    m_samples_written += int64_t(nframes);
    m_packets_written += 1;
    // In kbit/s: 512 bytes for 1024 frames at 48000 Hz give 512 * 8 * 48000 / (1024 * 1000) = 192.
    // Zero frames give 0 instead of a division by zero.
    m_current_bitrate = nframes ? double(nbytes) * 8 * m_output_rate / (double(nframes) * 1000) : 0;
}

void CoreAudioEncoder::writeSamples(const void* data, size_t nbytes, size_t nframes)
{
    // The sink goes first, so a write that throws leaves the counters unchanged.
    m_sink->writeSamples(data, nbytes, nframes);
    countWritten(nbytes, nframes);
}

double CoreAudioEncoder::overallBitrate()
{
    if (m_samples_written == 0)
        return 0;
    return double(m_bytes_written) * 8 * m_output_rate / (double(m_samples_written) * 1000);
}

UInt32 CoreAudioEncoder::encodeChunk(UInt32 n)
{
    // Buffers grow for a larger n and are otherwise reused. A format without a fixed packet size
    // reports 0 bytes per packet, and the converter's maximum is used instead.
    if (m_packet_desc.size() < n) {
        m_packet_desc.resize(n, AudioStreamPacketDescription{});
        UInt32 maxPacket = m_output_desc.mBytesPerPacket;
        if (!maxPacket) {
            UInt32 size = sizeof maxPacket;
            UInt32 result = 0;
            CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterPropertyMaximumOutputPacketSize, &size, &result));
            maxPacket = result;
        }
        m_output_buffer.resize(size_t(2) * n * maxPacket);
    }
    AudioBufferList* abl = m_abl.get();
    abl->mBuffers[0].mData = m_output_buffer.data();
    // The converter overwrites this field with the bytes produced, so the full capacity must be
    // restored before each call. npackets likewise goes in as a limit and comes out as a count.
    abl->mBuffers[0].mDataByteSize = UInt32(m_output_buffer.size());
    AudioStreamPacketDescription* aspd = m_packet_desc.data();
    UInt32 npackets = n;
    CHECKCA(AudioConverterFillComplexBuffer(m_converter, staticInputDataProc, this, &npackets, abl, aspd));

    // While samplesRead() is 0, whatever the converter produced is dropped.
    if (samplesRead() == 0)
        return 0;
    const uint8_t* data = static_cast<const uint8_t*>(abl->mBuffers[0].mData);
    if (npackets && m_externally_framed) {
        for (UInt32 i = 0; i < npackets; ++i) {
            const AudioStreamPacketDescription& pd = m_packet_desc[i];
            UInt32 frames = pd.mVariableFramesInPacket;
            if (frames) {
                m_variable_frames = true;
            } else {
                // Once a packet has stated its own frame count, a later packet without one is
                // skipped rather than given the fixed count. The returned number still includes
                // it.
                if (m_variable_frames)
                    continue;
                frames = m_output_desc.mFramesPerPacket;
            }
            writeSamples(data + pd.mStartOffset, pd.mDataByteSize, frames);
        }
        return npackets;
    }
    if (npackets) {
        // Without external framing the packet count serves as the frame count, and the whole
        // buffer goes out in one write.
        writeSamples(data, abl->mBuffers[0].mDataByteSize, npackets);
        return npackets;
    }
    // Bytes that come without a packet are still written; with 0 frames they add to the size but
    // not to the duration.
    if (!m_externally_framed && abl->mBuffers[0].mDataByteSize)
        writeSamples(data, abl->mBuffers[0].mDataByteSize, 0);
    return 0;
}

OSStatus CoreAudioEncoder::staticInputDataProc(AudioConverterRef, UInt32* npackets,
                                               AudioBufferList* abl,
                                               AudioStreamPacketDescription**, void* userData)
{
    return static_cast<CoreAudioEncoder*>(userData)->inputDataProc(npackets, abl);
}

size_t CoreAudioEncoder::borrowSamples(size_t nframes, const void** data)
{
    const size_t bytes = nframes * m_input_desc.mBytesPerFrame;
    // The buffer is a member because the converter reads it after the callback returns. The
    // pointer holds until the next call, which may reallocate or overwrite it.
    if (m_input_buffer.size() < bytes)
        m_input_buffer.resize(bytes);
    *data = m_input_buffer.data();
    return readSamples(m_input_buffer.data(), nframes);
}

OSStatus CoreAudioEncoder::inputDataProc(UInt32* npackets, AudioBufferList* abl)
{
    if (abl->mNumberBuffers == 1 && !abl->mBuffers[0].mData) {
        const void* data = nullptr;
        const size_t frames = borrowSamples(*npackets, &data);
        *npackets = UInt32(frames);
        // Zero frames with a success status tell the converter that the input has ended.
        abl->mBuffers[0].mData = frames ? const_cast<void*>(data) : nullptr;
        abl->mBuffers[0].mDataByteSize = UInt32(frames * m_input_desc.mBytesPerFrame);
        return 0;
    }
    UInt32 bytes = *npackets * m_input_desc.mBytesPerFrame;
    if (!abl->mBuffers[0].mData || abl->mBuffers[0].mDataByteSize < bytes) {
        // Missing or short buffers are replaced by equal slices of one block, each with room for
        // the requested frames.
        m_input_buffer.resize(size_t(bytes) * abl->mNumberBuffers);
        for (UInt32 i = 0; i < abl->mNumberBuffers; ++i) {
            abl->mBuffers[i].mData = m_input_buffer.data() + size_t(i) * bytes;
            abl->mBuffers[i].mDataByteSize = bytes;
        }
    }
    size_t frames = readSamples(abl->mBuffers[0].mData, *npackets);
    *npackets = UInt32(frames);
    abl->mBuffers[0].mDataByteSize = UInt32(frames * m_input_desc.mBytesPerFrame);
    if (!frames)
        abl->mBuffers[0].mData = nullptr;
    return 0;
}

AudioFilePacketTableInfo CoreAudioEncoder::getGaplessInfo()
{
    AudioConverterPrimeInfo result{};
    UInt32 size = sizeof result;
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterPrimeInfo, &size, &result));
    int64_t s = m_samples_written;
    // HE output is counted at the full rate, so it is halved before the priming and trailing
    // frames come off: 204800 becomes 102400, and 2112 leading plus 448 trailing frames leave
    // 99840.
    if (m_output_desc.mFormatID == kAudioFormatMPEG4AAC_HE)
        s /= 2;
    AudioFilePacketTableInfo info;
    info.mNumberValidFrames = s - (int64_t(result.leadingFrames) + result.trailingFrames);
    info.mPrimingFrames = SInt32(result.leadingFrames);
    info.mRemainderFrames = SInt32(result.trailingFrames);
    return info;
}

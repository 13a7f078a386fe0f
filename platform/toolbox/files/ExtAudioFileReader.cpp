/*
 * Delivers an opened file as client PCM, by one of two paths chosen at construction. PCM files are
 * read by byte offset and converted directly; compressed ones are pulled through an
 * AudioConverter, which calls back into nextPacket for its input. Both share m_position, counted
 * in frames after the priming. A client format must be in place before read, and setting one ends
 * in a seek, which aims the new converter at the current position.
 */
#include "platform/toolbox/files/ExtAudioFileReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace toolbox::files {

namespace {

// The converter hands back the user pointer given by decode, which is the reader itself.
OSStatus packetProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* data,
                    AudioStreamPacketDescription** descs, void* user)
{
    return static_cast<ExtAudioFileReader*>(user)->nextPacket(ioPackets, data, descs);
}

// Bounds m_scratch: the file frames fetched at once and the decoded frames dropped at once.
constexpr UInt32 kChunkFrames = 4096;

} // namespace

ExtAudioFileReader::ExtAudioFileReader(std::shared_ptr<const OpenAudioFile> file) : m_file(std::move(file))
{
    const AudioFileModel& m = m_file->model;
    // timeline makes the same choice, so its frame counts agree with the frames per packet used in
    // seek.
    m_source = m.formats.empty() ? m.dataFormat : m.formats.front().mASBD;
    m_pcmFile = m_source.mFormatID == kAudioFormatLinearPCM;
    timeline(m, &m_priming, &m_length);
    m_discard = m_priming;
    if (m_pcmFile) {
        // Until the caller picks one, the client format is the file's own.
        m_client = m_source;
        PcmLayout layout;
        // A big-endian file gets no default converter: clientFormat reports its format, but read
        // fails until setClientFormat succeeds.
        if (describePcm(m_source, &layout) && !layout.bigEndian) {
            m_pcm = PcmConverter(layout, layout);
            m_clientSet = true;
        }
    }
}

ExtAudioFileReader::~ExtAudioFileReader()
{
    if (m_converter)
        AudioConverterDispose(m_converter);
}

void ExtAudioFileReader::timeline(const AudioFileModel& m, SInt64* priming, SInt64* length)
{
    // Counts from the file may be anything: they are combined in a type wide enough for every
    // sum and product of them, and the results kept within the frames the packets hold.
    using Wide = __int128;
    const AudioStreamBasicDescription& s = m.formats.empty() ? m.dataFormat : m.formats.front().mASBD;
    const Wide total = std::min<Wide>(Wide(m.packetCount()) * s.mFramesPerPacket, INT64_MAX);
    *priming = 0;
    *length = SInt64(total);
    if (!m.packetTable)
        return;
    Wide valid = m.packetTable->mNumberValidFrames, prime = m.packetTable->mPrimingFrames,
         rest = m.packetTable->mRemainderFrames;
    // A table counted in the core rate of a stream listed at its doubled output rate.
    if ((valid + prime + rest) * 2 == total && total > 0) {
        // Ten packets listed at 2048 frames total 20480; a table adding up to 10240 with 1024
        // priming frames then yields a priming of 2048.
        valid *= 2;
        prime *= 2;
    }
    *priming = SInt64(std::clamp<Wide>(prime, 0, total));
    *length = SInt64(std::clamp<Wide>(valid, 0, total - *priming));
}

OSStatus ExtAudioFileReader::setClientFormat(const AudioStreamBasicDescription& client)
{
    // Only the sample layout may differ from the source: rate and channel count must match, and
    // the samples are interleaved. A zero frame size is refused because read divides by it.
    if (client.mFormatID != kAudioFormatLinearPCM || client.mSampleRate != m_source.mSampleRate ||
        client.mChannelsPerFrame != m_source.mChannelsPerFrame ||
        (client.mFormatFlags & kAudioFormatFlagIsNonInterleaved) || client.mBytesPerFrame == 0)
        return kAudioFileUnsupportedDataFormatError;
    if (m_pcmFile) {
        PcmLayout from, to;
        if (!describePcm(m_source, &from) || !describePcm(client, &to) || to.bigEndian)
            return kAudioFileUnsupportedDataFormatError;
        m_pcm = PcmConverter(from, to);
    } else {
        // seek divides by the frames per packet.
        if (m_source.mFramesPerPacket == 0)
            return kAudioFileUnsupportedDataFormatError;
        // The new converter is built and given its cookie before the old one is released, so a
        // failure up to there leaves the previous converter and client format in use.
        AudioConverterRef converter = nullptr;
        if (OSStatus s = AudioConverterNew(&m_source, &client, &converter))
            return s;
        const std::vector<uint8_t>& cookie = m_file->model.cookie;
        if (!cookie.empty()) {
            if (OSStatus s = AudioConverterSetProperty(converter, kAudioConverterDecompressionMagicCookie,
                                                       UInt32(cookie.size()), cookie.data())) {
                AudioConverterDispose(converter);
                return s;
            }
        }
        // Every decoded frame comes out; the trimming is ours.
        const AudioConverterPrimeInfo none{0, 0};
        AudioConverterSetProperty(converter, kAudioConverterPrimeInfo, sizeof none, &none);
        if (m_converter)
            AudioConverterDispose(m_converter);
        m_converter = converter;
    }
    m_client = client;
    m_clientSet = true;
    return seek(m_position);
}

// Positions past the end are clamped to the length, so a later read there delivers zero frames.
// For PCM the position is all there is to set, since readPcm derives its file offset from it.
OSStatus ExtAudioFileReader::seek(SInt64 frame)
{
    if (frame < 0)
        return kAudio_ParamError;
    frame = std::min(frame, m_length);
    m_position = frame;
    if (m_pcmFile || !m_converter)
        return kAudio_NoError;
    // Start one packet early, so that the frames asked for decode as in a continuous read.
    const SInt64 target = frame + m_priming;
    const SInt64 fpp = m_source.mFramesPerPacket;
    SInt64 packet = target / fpp;
    // Apple Lossless packets decode without their neighbours, so they need no earlier start.
    if (packet > 0 && m_source.mFormatID != kAudioFormatAppleLossless)
        --packet;
    // Drops what the converter still holds from the old position, which would otherwise come out
    // first.
    AudioConverterReset(m_converter);
    m_nextPacket = UInt64(packet);
    // With 1024 frames a packet and 2112 of priming, frame 0 of an AAC file has target 2112 in
    // packet 2; decoding starts at packet 1 and 2112 - 1024 = 1088 frames are dropped.
    m_discard = target - packet * fpp;
    m_decoderEnded = false;
    m_inputStatus = 0;
    return kAudio_NoError;
}

// The frame count and the buffer's byte size are both updated to what was delivered. Zero frames
// with no error means the end. On failure the position still advances by the frames counted before
// it.
OSStatus ExtAudioFileReader::read(UInt32* ioFrames, AudioBufferList* list)
{
    if (!ioFrames || !list || list->mNumberBuffers != 1 || !list->mBuffers[0].mData)
        return kAudio_ParamError;
    if (!m_clientSet)
        return kAudioFileUnsupportedDataFormatError;
    AudioBuffer& b = list->mBuffers[0];
    const UInt32 bpf = m_client.mBytesPerFrame;
    // Only whole frames fit: 4098 bytes at 4 bytes a frame hold 1024.
    UInt32 want = std::min<UInt32>(*ioFrames, b.mDataByteSize / bpf);
    want = UInt32(std::min<SInt64>(want, m_length - m_position));
    UInt32 got = 0;
    OSStatus status = m_pcmFile ? readPcm(want, static_cast<uint8_t*>(b.mData), &got)
                                : decode(want, static_cast<uint8_t*>(b.mData), &got);
    m_position += got;
    *ioFrames = got;
    b.mDataByteSize = got * bpf;
    return status;
}

OSStatus ExtAudioFileReader::readPcm(UInt32 frames, uint8_t* out, UInt32* got)
{
    const UInt32 fileBpf = m_source.mBytesPerFrame;
    const AudioFileModel& m = m_file->model;
    *got = 0;
    while (*got < frames) {
        const UInt32 n = std::min(frames - *got, kChunkFrames);
        m_scratch.resize(size_t(n) * fileBpf);
        // The position excludes the priming, so it is added back: data at 68, no priming, frame
        // 1000 and 4 bytes a frame give offset 4068.
        const SInt64 at = m.dataOffset + (m_priming + m_position + *got) * SInt64(fileBpf);
        size_t bytes = 0;
        if (OSStatus s = m_file->reader.readSome(at, m_scratch.data(), m_scratch.size(), &bytes))
            return s;
        // A partial frame at the end is dropped: 10 bytes at 4 a frame count as 2.
        const UInt32 whole = UInt32(bytes / fileBpf);
        const void* src = m_scratch.data();
        m_pcm.convert(&src, out + size_t(*got) * m_client.mBytesPerFrame, whole);
        *got += whole;
        if (whole < n)
            break;  // the file is shorter than its header says
    }
    return kAudio_NoError;
}

// Hands over one packet a call, however many are asked for. Zero packets without an error tells
// the converter that the input has ended.
OSStatus ExtAudioFileReader::nextPacket(UInt32* ioPackets, AudioBufferList* data, AudioStreamPacketDescription** descs)
{
    const AudioFileModel& m = m_file->model;
    data->mBuffers[0].mData = nullptr;
    data->mBuffers[0].mDataByteSize = 0;
    if (m_nextPacket >= m.packetCount()) {
        *ioPackets = 0;
        return kAudio_NoError;
    }
    const PacketEntry e = m.packet(m_nextPacket);
    // The packet and its description live in members because the converter uses them after this
    // call returns; they hold until the next call.
    m_packet.resize(e.bytes);
    OSStatus s = m_file->reader.readAt(e.offset, m_packet.data(), e.bytes);
    if (s == kAudioFileEndOfFileError) {
        *ioPackets = 0;  // cut short since it was opened
        return kAudio_NoError;
    }
    if (s != kAudio_NoError) {
        m_inputStatus = s;
        return s;
    }
    ++m_nextPacket;
    data->mBuffers[0].mData = m_packet.data();
    data->mBuffers[0].mDataByteSize = e.bytes;
    m_desc = AudioStreamPacketDescription{0, e.frames, e.bytes};
    if (descs)
        *descs = &m_desc;
    *ioPackets = 1;
    return kAudio_NoError;
}

OSStatus ExtAudioFileReader::decode(UInt32 frames, uint8_t* out, UInt32* got)
{
    *got = 0;
    const UInt32 bpf = m_client.mBytesPerFrame;
    // Frames to discard are worked off first, even when none are requested, and *got stays 0
    // meanwhile. A discard of 5000 asks for 4096 and then, if all came, 904.
    while ((*got < frames || m_discard > 0) && !m_decoderEnded) {
        uint8_t* dst = out + size_t(*got) * bpf;
        UInt32 n = frames - *got;
        if (m_discard > 0) {
            n = UInt32(std::min<SInt64>(m_discard, kChunkFrames));
            m_scratch.resize(size_t(n) * bpf);
            dst = m_scratch.data();
        }
        AudioBufferList list{1, {{m_client.mChannelsPerFrame, n * bpf, dst}}};
        OSStatus s = AudioConverterFillComplexBuffer(m_converter, packetProc, this, &n, &list, nullptr);
        if (s != kAudio_NoError)
            return s;
        if (n == 0) {
            // Stays set until seek clears it, so later reads return nothing without asking the
            // converter again.
            m_decoderEnded = true;
            break;
        }
        // Counts what came out, which may be fewer frames than were asked for.
        if (m_discard > 0)
            m_discard -= n;
        else
            *got += n;
    }
    return kAudio_NoError;
}

} // namespace toolbox::files

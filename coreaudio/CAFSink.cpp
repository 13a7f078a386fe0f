/*
 * Writes a Core Audio Format file in stream order: header chunks in beginWrite, audio in
 * writeSamples, then sizes and the packet table in finishWrite. Numbers in the chunks are stored
 * big-endian, while PCM samples are declared little-endian. The data chunk starts with an unknown
 * size, which is corrected at the end if the output can seek. PCM needs no packet table; for other
 * formats writeSamples collects the packet sizes that finishWrite stores.
 */
#include "coreaudio/CAFSink.h"

#include "core/SampleUtils.h"
#include "core/Win32.h"
#include "platform/toolbox/api/AudioToolbox.h"
#include <cstring>
#include <stdexcept>

CAFSink::CAFSink(const std::shared_ptr<FILE>& fp, const AudioStreamBasicDescription& asbd,
                 uint32_t channelLayout, const std::vector<uint8_t>& cookie)
    : m_fp(fp), m_seekable(win32::isDiskFile(util::fileDescriptor(fp.get()))),
      m_channel_layout(channelLayout), m_cookie(cookie), m_asbd(asbd)
{
    // Packets of a compressed format cannot be located without the table, and finishWrite writes
    // it just for seekable output.
    if (asbd.mFormatID != kAudioFormatLinearPCM && !m_seekable)
        throw std::runtime_error("piped output of CAF is only available for LPCM");
}

void CAFSink::setTag(const std::string& key, const std::string& value)
{
    if (key.compare(0, 7, "iTunes:") == 0)
        return;
    m_tags[key] = value;
}

void CAFSink::writeBE(uint64_t value, unsigned nbytes)
{
    // Holds at most 8 bytes, so nbytes must not exceed 8. The highest of the requested bytes goes
    // first: 0x0102 in 2 bytes is written as 01 02.
    uint8_t bytes[8];
    for (unsigned i = 0; i < nbytes; ++i)
        bytes[i] = uint8_t(value >> (8 * (nbytes - 1 - i)));
    writeBytes(bytes, nbytes);
}

void CAFSink::writeFloat64(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    writeBE(bits, 8);
}

void CAFSink::writeChunkHeader(const char (&type)[5], int64_t size)
{
    // The array's fifth element is the terminating zero and is not written. The size that follows
    // excludes this 12-byte header.
    writeBytes(type, 4);
    writeBE(uint64_t(size), 8);
}

void CAFSink::writeDescription(AudioFormatID format)
{
    // The AAC core of an HE stream runs at half the rate with half the frames per packet: 48000 Hz
    // and 2048 frames are described as 24000 Hz and 1024.
    bool coreLayer = m_asbd.mFormatID == kAudioFormatMPEG4AAC_HE && format == kAudioFormatMPEG4AAC;
    uint32_t flags = m_asbd.mFormatFlags;
    if (format == kAudioFormatLinearPCM)
        flags = (flags & kAudioFormatFlagIsFloat) | 2; // 2: little-endian in CAF's flags
    // Counts packed samples, as writeSamples stores them: 24-bit stereo held in 4-byte containers
    // gives 3 * 2 = 6, not 8.
    uint32_t bytesPerPacket =
        m_asbd.mBytesPerFrame ? ((m_asbd.mBitsPerChannel + 7) / 8) * m_asbd.mChannelsPerFrame : 0;
    writeFloat64(coreLayer ? m_asbd.mSampleRate / 2 : m_asbd.mSampleRate);
    writeBE(uint32_t(format), 4);
    writeBE(uint32_t(flags), 4);
    writeBE(uint32_t(bytesPerPacket), 4);
    writeBE(uint32_t(coreLayer ? m_asbd.mFramesPerPacket / 2 : m_asbd.mFramesPerPacket), 4);
    writeBE(uint32_t(m_asbd.mChannelsPerFrame), 4);
    writeBE(uint32_t(m_asbd.mBitsPerChannel), 4);
}

void CAFSink::beginWrite()
{
    writeBytes("caff", 4);
    writeBE(1, 2);
    writeBE(0, 2);

    bool he = m_asbd.mFormatID == kAudioFormatMPEG4AAC_HE;
    writeChunkHeader("desc", 32);
    writeDescription(he ? kAudioFormatMPEG4AAC : m_asbd.mFormatID);

    if (m_channel_layout) {
        writeChunkHeader("chan", 12);
        bool pcm = m_asbd.mFormatID == kAudioFormatLinearPCM;
        // For PCM the value is a channel mask, so it goes into the bitmap field under the tag that
        // says so. The last field is the number of channel descriptions, none here.
        writeBE(uint32_t(pcm ? kAudioChannelLayoutTag_UseChannelBitmap : m_channel_layout), 4);
        writeBE(uint32_t(pcm ? m_channel_layout : 0), 4);
        writeBE(uint32_t(0), 4);
    }
    if (!m_cookie.empty()) {
        writeChunkHeader("kuki", int64_t(m_cookie.size()));
        writeBytes(m_cookie.data(), m_cookie.size());
    }
    if (he) {
        // Two entries of a 32-byte description plus a 4-byte layout tag make 72 bytes. The HE
        // reading comes before its plain AAC core, which is what the desc chunk declares.
        writeChunkHeader("ldsc", 72);
        writeDescription(kAudioFormatMPEG4AAC_HE);
        writeBE(uint32_t(m_channel_layout), 4);
        writeDescription(kAudioFormatMPEG4AAC);
        writeBE(uint32_t(m_channel_layout), 4);
    }
    if (!m_tags.empty()) {
        // Four bytes for the entry count, then each key and value with its terminating zero:
        // "title" and "Song" add 5 + 4 + 2 = 11.
        int64_t size = 4;
        for (auto& [key, value] : m_tags)
            size += int64_t(key.size() + value.size() + 2);
        writeChunkHeader("info", size);
        writeBE(uint32_t(uint32_t(m_tags.size())), 4);
        for (auto& [key, value] : m_tags) {
            writeBytes(key.c_str(), key.size() + 1);
            writeBytes(value.c_str(), value.size() + 1);
        }
    }
    writeChunkHeader("data", -1);
    writeBE(uint32_t(0), 4); // edit count
    // Taken after the edit count, so the 8-byte size field lies 12 bytes before this position.
    m_data_pos = m_seekable ? std::ftell(m_fp.get()) : 0;
}

void CAFSink::writeSamples(const void* data, size_t nbytes, size_t nframes)
{
    if (m_asbd.mBytesPerFrame) {
        unsigned container = m_asbd.mBytesPerFrame / m_asbd.mChannelsPerFrame;
        unsigned packed = (m_asbd.mBitsPerChannel + 7) / 8;
        // pack gets the caller's buffer itself, with const cast away, so callers must not count on
        // its contents afterwards.
        if (packed < container)
            util::pack(const_cast<void*>(data), &nbytes, container, packed);
    } else {
        // One size is recorded per call, so compressed data must arrive exactly one packet at a
        // time.
        m_packet_sizes.push_back(uint32_t(nbytes));
    }
    writeBytes(data, nbytes);
    m_bytes_written += int64_t(nbytes);
    m_frames_written += int64_t(nframes);
}

void CAFSink::finishWrite(const AudioFilePacketTableInfo* info)
{
    if (!m_seekable)
        return;
    FILE* fp = m_fp.get();
    std::fflush(fp);
    int64_t end = std::ftell(fp);
    bool seekOk = std::fseek(fp, long(m_data_pos - 12), SEEK_SET) == 0;
    // The chunk size includes the 4-byte edit count.
    if (seekOk)
        writeBE(uint64_t(m_bytes_written + 4), 8);
    if (m_asbd.mBytesPerFrame) {
        if (seekOk) std::fseek(fp, 0, SEEK_END);
        std::fflush(fp);
        return;
    }
    if (std::fseek(fp, long(end), SEEK_SET) != 0)
        return;
    int64_t chunkStart = end;
    writeChunkHeader("pakt", 0);
    int64_t packets = int64_t(m_packet_sizes.size());
    int64_t valid = m_frames_written;
    int32_t priming = 0, remainder = int32_t(packets * m_asbd.mFramesPerPacket - m_frames_written);
    // A report with both counts zero is treated like no report, and the values derived from the
    // written frames stand.
    if (info && (info->mPrimingFrames || info->mRemainderFrames)) {
        valid = info->mNumberValidFrames;
        priming = info->mPrimingFrames;
        remainder = info->mRemainderFrames;
    }
    writeBE(uint64_t(packets), 8);
    writeBE(uint64_t(valid), 8);
    writeBE(uint32_t(priming), 4);
    writeBE(uint32_t(remainder), 4);
    std::vector<uint8_t> sizes;
    sizes.reserve(m_packet_sizes.size() * 2);
    for (uint32_t size : m_packet_sizes) {
        if (!size)
            continue;
        // A 32-bit size needs at most five 7-bit groups. They are collected lowest first and
        // emitted highest first, with the top bit set on all but the last: 300 becomes 0x82 0x2C.
        uint8_t group[5];
        int n = 0;
        for (uint32_t v = size; v; v >>= 7)
            group[n++] = uint8_t(v & 0x7F);
        while (n--)
            sizes.push_back(uint8_t(group[n] | (n ? 0x80 : 0)));
    }
    writeBytes(sizes.data(), sizes.size());
    std::fflush(fp);
    int64_t pakEnd = std::ftell(fp);
    if (std::fseek(fp, long(chunkStart + 4), SEEK_SET) == 0) {
        // Replaces the zero written as a placeholder, leaving out the 12-byte chunk header.
        writeBE(uint64_t(pakEnd - chunkStart - 12), 8);
        std::fseek(fp, 0, SEEK_END);
    }
    std::fflush(fp);
}

void CAFSink::writeBytes(const void* data, size_t nbytes)
{
    if (nbytes && std::fwrite(data, 1, nbytes, m_fp.get()) != nbytes)
        util::throwCrtError("write failed");
    // The error flag of a stream is sticky, so this also reports a failure from an earlier
    // unchecked call such as fflush.
    if (std::ferror(m_fp.get()))
        util::throwCrtError("write failed");
}

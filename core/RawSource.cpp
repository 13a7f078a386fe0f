/*
 * Reads headerless PCM through a file descriptor and delivers it in the pipeline's layout. The
 * constructor derives the output format and, for a disk file, the length. readSamples fills
 * m_buffer, puts big-endian samples in little-endian order there, widens them into the caller's
 * buffer and then makes unsigned ones signed. seekTo repositions a disk file but can only skip
 * forward on other inputs; both methods keep m_position in step.
 */
#include "core/RawSource.h"

#include "core/SampleUtils.h"
#include "core/Win32.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>

RawSource::RawSource(const std::shared_ptr<FILE>& file,
                     const AudioStreamBasicDescription& rawFormat)
    : m_fp(file), m_asbd(rawFormat)
{
    bool isFloat = m_asbd.mFormatFlags & kAudioFormatFlagIsFloat;
    uint32_t bits = m_asbd.mBitsPerChannel;
    // Floats keep their width, while integers of any size take 4 bytes: 16-bit stereo grows from 4
    // to 8 bytes per frame.
    uint32_t container = isFloat ? bits / 8 : 4;
    m_output_asbd.mSampleRate = m_asbd.mSampleRate;
    m_output_asbd.mFormatID = kAudioFormatLinearPCM;
    if (isFloat)
        m_output_asbd.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    else if (bits == 32)
        m_output_asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    else
        m_output_asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsAlignedHigh;
    m_output_asbd.mChannelsPerFrame = m_asbd.mChannelsPerFrame;
    m_output_asbd.mBytesPerFrame = m_output_asbd.mBytesPerPacket =
        container * m_asbd.mChannelsPerFrame;
    m_output_asbd.mFramesPerPacket = 1;
    m_output_asbd.mBitsPerChannel = bits;
    m_output_asbd.mReserved = 0;

    // Other inputs keep kUnknownLength. The division drops an incomplete last frame: 10 bytes at 4
    // per frame are 2 frames.
    if (win32::isDiskFile(fd()) && m_asbd.mBytesPerFrame) {
        int64_t size = util::fileLength(fd());
        m_length = size > 0 ? uint64_t(size) / m_asbd.mBytesPerFrame : 0;
    }
}

RawSource::~RawSource() = default;

int RawSource::fd() const
{
    return util::fileDescriptor(m_fp.get());
}

bool RawSource::isSeekable()
{
    return win32::isDiskFile(fd());
}

void RawSource::swapByteOrder(size_t nsamples)
{
    uint8_t* p = m_buffer.data();
    uint32_t bits = m_asbd.mBitsPerChannel;
    // The bit count selects the bytes per sample, so 12-bit samples are swapped as 2 bytes.
    // Samples of up to 8 bits have no order to change.
    if (bits > 8 && bits <= 16) {
        for (size_t i = 0; i < nsamples; ++i, p += 2)
            std::swap(p[0], p[1]);
    } else if (bits > 16 && bits <= 24) {
        for (size_t i = 0; i < nsamples; ++i, p += 3)
            std::swap(p[0], p[2]);
    } else if (bits > 24 && bits <= 32) {
        for (size_t i = 0; i < nsamples; ++i, p += 4) {
            std::swap(p[0], p[3]);
            std::swap(p[1], p[2]);
        }
    } else if (bits > 56 && bits <= 64) {
        for (size_t i = 0; i < nsamples; ++i, p += 8)
            std::reverse(p, p + 8);
    }
}

size_t RawSource::readSamples(void* buffer, size_t nframes)
{
    uint32_t bpf = m_asbd.mBytesPerFrame;
    size_t want = nframes * bpf;
    if (want == 0)
        return 0;
    if (m_buffer.size() < want)
        m_buffer.resize(want);
    int64_t got = util::readFully(fd(), m_buffer.data(), want);
    // Less than one whole frame also counts as the end of the stream.
    if (got <= 0 || uint64_t(got) < bpf)
        return 0;
    size_t frames = size_t(got) / bpf;
    unsigned channels = m_asbd.mChannelsPerFrame;
    size_t nsamples = frames * channels;

    // Must come before unpack, which expects the lowest byte first.
    if (m_asbd.mFormatFlags & kAudioFormatFlagIsBigEndian)
        swapByteOrder(nsamples);
    size_t nbytes = frames * bpf;
    util::unpack(m_buffer.data(), buffer, &nbytes, bpf / channels,
                 m_output_asbd.mBytesPerFrame / channels);
    if (!(m_asbd.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsSignedInteger))) {
        // Offset binary to two's complement: the unsigned mid-point becomes 0.
        uint32_t* samples = static_cast<uint32_t*>(buffer);
        // After unpack the sign bit is the top bit for every integer width, so one mask serves
        // all: the 8-bit value 0x80 arrives as 0x80000000 and becomes 0, and 0x00 becomes the most
        // negative value.
        for (size_t i = 0; i < nsamples; ++i)
            samples[i] ^= 0x80000000u;
    }
    m_position += frames;
    return frames;
}

void RawSource::seekTo(int64_t frame)
{
    uint32_t bpf = m_asbd.mBytesPerFrame;
    if (bpf == 0)
        return;
    if (win32::isDiskFile(fd())) {
        // Dividing the limit instead of multiplying the frame keeps the test itself from
        // overflowing. No system call has failed here, so errno is set by hand.
        if (frame < 0 || frame > std::numeric_limits<int64_t>::max() / bpf) {
            errno = EINVAL;
            util::throwCrtError("_lseeki64(fd, count*m_asbd.mBytesPerFrame, SEEK_SET) < 0");
        }
        if (util::seekDescriptor(fd(), frame * int64_t(bpf), SEEK_SET) < 0)
            util::throwCrtError("_lseeki64(fd, count*m_asbd.mBytesPerFrame, SEEK_SET) < 0");
        m_position = uint64_t(frame);
        return;
    }
    if (frame < 0 || uint64_t(frame) < m_position)
        throw std::runtime_error("Cannot seek back the input");
    uint64_t frames = uint64_t(frame) - m_position;
    // Advances by the count skipFrames returns, not by the count asked for.
    m_position += util::skipFrames(fd(), frames, bpf);
}

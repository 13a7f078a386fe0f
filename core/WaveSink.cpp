/*
 * Writes a WAV header, streams packed samples behind it and, on a disk file, goes back to fill in
 * the sizes once they are known. The constructor writes the header from the length hint and
 * records in m_rf64_reserve, m_fact and m_header_size which spare chunks it holds; finish relies
 * on these to find the bytes to patch. Samples have to be written before finish, which pads the
 * data, patches the header and returns to the end of the file. On a pipe nothing is patched and
 * each block is flushed as it is written.
 */
#include "core/WaveSink.h"

#include "core/SampleUtils.h"
#include "core/Win32.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

constexpr uint64_t kUnknown = ~uint64_t(0);

// The sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE, in file byte order.
const uint8_t kSubformatPCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kSubformatFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Collects header bytes in memory so that they can go out in one write. Integers are stored low
// byte first, as RIFF requires, whatever the byte order of the machine.
class HeaderBuilder {
public:
    // Accepts exactly four characters; the literal's terminating NUL is left out.
    void tag(const char (&s)[5]) { m_bytes.insert(m_bytes.end(), s, s + 4); }
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void u64(uint64_t v) { le(v, 8); }
    void bytes(const uint8_t* p, size_t n) { m_bytes.insert(m_bytes.end(), p, p + n); }
    void zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    const std::vector<uint8_t>& data() const { return m_bytes; }

private:
    void le(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            m_bytes.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t> m_bytes;
};

} // namespace

WaveSink::WaveSink(std::shared_ptr<FILE> file, uint64_t frameCountHint,
                   const AudioStreamBasicDescription& format, uint32_t channelMask)
    : WaveSink(std::move(file), frameCountHint, format, channelMask, uint64_t(1) << 32)
{
}

WaveSink::WaveSink(std::shared_ptr<FILE> file, uint64_t frameCountHint,
                   const AudioStreamBasicDescription& format, uint32_t channelMask,
                   uint64_t sizeLimit)
    : m_fp(std::move(file)), m_channel_mask(channelMask), m_asbd(format), m_size_limit(sizeLimit)
{
    uint32_t bits = m_asbd.mBitsPerChannel;
    // Bits are rounded up to whole bytes: 20-bit stereo takes 3 bytes per sample and 6 per frame.
    m_block_align = uint16_t(m_asbd.mChannelsPerFrame * ((bits + 7) / 8));
    m_seekable = win32::isDiskFile(util::fileDescriptor(m_fp.get()));
    if (m_seekable) {
        m_start = ftello(m_fp.get());
        if (m_start < 0)
            m_start = 0;
    }
    writeHeader(frameCountHint);
}

WaveSink::~WaveSink()
{
    // An exception must not leave a destructor, so a caller that needs to learn of write errors
    // calls finish first.
    try {
        finish();
    } catch (...) {
    }
}

void WaveSink::writeHeader(uint64_t frameCountHint)
{
    uint32_t bits = m_asbd.mBitsPerChannel;
    uint32_t channels = m_asbd.mChannelsPerFrame;
    bool isFloat = m_asbd.mFormatFlags & kAudioFormatFlagIsFloat;
    // The plain 16-byte fmt chunk serves 8- and 16-bit integer samples in one or two channels.
    // Other formats need the extension for the valid bits, the channel mask or the sub-format.
    bool extensible = channels > 2 || isFloat || (bits != 8 && bits != 16);
    uint32_t fmtSize = extensible ? 40 : 16;

    uint32_t riffSize = 0xFFFFFFFF, dataSize = 0xFFFFFFFF;
    // What the RIFF size counts besides the samples: WAVE (4), the fmt chunk (8 + fmtSize) and the
    // data chunk header (8).
    uint64_t fixed = 20 + fmtSize;
    // The division is tested first so that the product in the next test cannot wrap. For 16-bit
    // stereo, 1000 frames give a dataSize of 4000 and a riffSize of 36 + 4000 = 4036.
    if (frameCountHint != kUnknown && m_block_align &&
        frameCountHint <= (m_size_limit - fixed) / m_block_align &&
        fixed + frameCountHint * m_block_align < m_size_limit) {
        dataSize = uint32_t(frameCountHint * m_block_align);
        riffSize = uint32_t(fixed + frameCountHint * m_block_align);
    } else {
        // With the length unknown or too large both sizes stay all ones, and a disk file gets a
        // spare chunk that finish can turn into ds64.
        m_rf64_reserve = m_seekable;
    }
    m_fact = m_seekable && extensible;

    HeaderBuilder h;
    h.tag("RIFF");
    h.u32(riffSize);
    h.tag("WAVE");
    if (m_rf64_reserve) {
        h.tag("JUNK");
        // Equals a ds64 body with an empty table: three 64-bit fields and a 32-bit count. The
        // chunk can thus be converted without moving anything behind it.
        h.u32(28);
        h.zeros(28);
    }
    h.tag("fmt ");
    h.u32(fmtSize);
    h.u16(extensible ? 0xFFFE : 1);
    h.u16(uint16_t(channels));
    h.u32(uint32_t(m_asbd.mSampleRate));
    h.u32(uint32_t(m_block_align * m_asbd.mSampleRate));
    h.u16(m_block_align);
    // This field holds the container size, 24 for 20-bit samples; the true precision goes into the
    // extension.
    h.u16(uint16_t((bits + 7) & ~7u));
    if (extensible) {
        h.u16(22);
        h.u16(uint16_t(bits));
        h.u32(m_channel_mask);
        h.bytes(isFloat ? kSubformatFloat : kSubformatPCM, 16);
    }
    // Has the size of a fact chunk, which finish writes over it when the file stays below the size
    // limit.
    if (m_fact) {
        h.tag("JUNK");
        h.u32(4);
        h.zeros(4);
    }
    h.tag("data");
    h.u32(dataSize);
    write(h.data().data(), h.data().size());
    // The 28 covers RIFF with WAVE (12) and the headers of fmt and data (8 each). The spare chunks
    // add 8 + 4 and 8 + 28.
    m_header_size = 28 + fmtSize + (m_fact ? 12 : 0) + (m_rf64_reserve ? 36 : 0);
}

void WaveSink::write(const void* data, size_t size)
{
    // Cleared so that an old value is not reported as the cause; EIO stands in when the failure
    // sets none.
    errno = 0;
    size_t n = std::fwrite(data, 1, size, m_fp.get());
    if (n != size || std::ferror(m_fp.get()))
        win32::throwError(L"write failed", uint32_t(errno ? errno : EIO));
}

void WaveSink::flush()
{
    errno = 0;
    if (std::fflush(m_fp.get()) != 0 || std::ferror(m_fp.get()))
        win32::throwError(L"write failed", uint32_t(errno ? errno : EIO));
}

void WaveSink::seekTo(int64_t offset)
{
    if (fseeko(m_fp.get(), m_start + offset, SEEK_SET) != 0)
        util::throwCrtError("WaveSink: fseeko() failed while completing the header");
}

void WaveSink::writeSamples(const void* data, size_t nbytes, size_t nframes)
{
    // The sink may rewrite the caller's buffer while converting.
    uint8_t* bytes = static_cast<uint8_t*>(const_cast<void*>(data));
    unsigned channels = m_asbd.mChannelsPerFrame;
    if (m_asbd.mBitsPerChannel <= 8) {
        // 8-bit WAV data is unsigned: flip the sign bit in the top byte of each container.
        size_t samples = std::min(nframes * channels, nbytes / 4);
        // Signed silence, 0x00 in the top byte, becomes 0x80. This has to happen before packing,
        // while each sample still fills four bytes.
        for (size_t i = 0; i < samples; ++i)
            bytes[4 * i + 3] ^= 0x80;
    }
    // 16-bit samples, for example, shrink from 4-byte containers to 2 bytes. nbytes is passed by
    // address because the packed size is what gets written and counted below.
    if (m_block_align < m_asbd.mBytesPerFrame)
        util::pack(bytes, &nbytes, m_asbd.mBytesPerFrame / channels, m_block_align / channels);
    write(bytes, nbytes);
    m_bytes_written += nbytes;
    if (!m_seekable)
        flush();
}

void WaveSink::finish()
{
    if (m_finished)
        return;
    // Set before the first write, so that after a failure here the destructor does not start over.
    m_finished = true;

    // RIFF chunks are padded to even sizes. The pad byte bypasses m_bytes_written, which stays the
    // true size of the samples.
    if (m_bytes_written & 1) {
        uint8_t pad = 0;
        write(&pad, 1);
    }
    if (!m_seekable) {
        flush();
        return;
    }

    // The RIFF size leaves out its own 8-byte chunk header: 44 + 4000 - 8 = 4036.
    uint64_t riffSize = m_header_size + m_bytes_written - 8;
    uint64_t frames = m_block_align ? m_bytes_written / m_block_align : 0;
    HeaderBuilder h;
    if (riffSize >= m_size_limit) {
        // The spare chunk keeps its size field at offset 16, so only its name at 12 and its fields
        // from 20 on are written. Its last four bytes stay 0, the count of an empty table, and the
        // 32-bit sizes already hold all ones, which sends readers to ds64.
        if (m_rf64_reserve) {
            seekTo(0);
            write("RF64", 4);
            seekTo(12);
            write("ds64", 4);
            seekTo(20);
            h.u64(riffSize);
            h.u64(m_bytes_written);
            h.u64(frames);
            write(h.data().data(), h.data().size());
        } else {
            // The length hint promised a small file but more data came: mark both sizes as
            // unknown rather than leave the hint's sizes, so readers take the file size.
            h.u32(0xFFFFFFFF);
            seekTo(m_header_size - 4);
            write(h.data().data(), 4);
            seekTo(4);
            write(h.data().data(), 4);
        }
    } else {
        // h holds the data size in bytes 0 to 3 and the RIFF size in bytes 4 to 7. The first
        // belongs in the header's last four bytes, the second at offset 4.
        h.u32(uint32_t(m_bytes_written));
        h.u32(uint32_t(riffSize));
        seekTo(m_header_size - 4);
        write(h.data().data(), 4);
        seekTo(4);
        write(h.data().data() + 4, 4);
        if (m_fact) {
            HeaderBuilder fact;
            fact.tag("fact");
            fact.u32(4);
            fact.u32(uint32_t(frames));
            // The placeholder's 12 bytes and the data chunk's 8-byte header end the header, so it
            // starts 20 bytes before the samples.
            seekTo(m_header_size - 20);
            write(fact.data().data(), fact.data().size());
        }
    }
    // The patches left the position inside the header; anything written later must not land there.
    if (fseeko(m_fp.get(), 0, SEEK_END) != 0)
        util::throwCrtError("WaveSink: fseeko() failed while completing the header");
    flush();
}

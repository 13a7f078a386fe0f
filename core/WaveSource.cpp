/*
 * Reads a WAV or RF64 stream and delivers its samples in the pipeline's wider containers. The
 * constructor walks the chunks strictly forward, file header, then fmt, then data, which lets it
 * work on pipes too, and leaves the descriptor at the first sample. findData needs the frame size
 * from readFormat to turn byte sizes into frames. After that readSamples and seekTo keep
 * m_position in step with the descriptor. Reads and seeks go through the descriptor rather than
 * the FILE, whose buffering would upset the position.
 */
#include "core/WaveSource.h"

#include "core/SampleUtils.h"
#include "core/Win32.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Packs the first character into the lowest byte, matching read32, so an id read from the file
// compares directly: RIFF is 0x46464952.
constexpr uint32_t chunkId(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint16_t kFormatPCM = 1;
constexpr uint16_t kFormatFloat = 3;
// The real sample type is then given by the GUID in the extension.
constexpr uint16_t kFormatExtensible = 0xFFFE;

// The sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE, in file byte order.
const uint8_t kSubformatPCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kSubformatFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

[[noreturn]] void prematureEOF()
{
    throw std::runtime_error("Premature EOF");
}

[[noreturn]] void invalidFormat()
{
    throw std::runtime_error("WaveSource: invalid wave fmt");
}

// Chunks are padded to even sizes; 64-bit so that a size of 0xFFFFFFFF does not wrap.
uint64_t paddedSize(uint32_t size)
{
    // 5 becomes 6, 6 stays 6, and 0xFFFFFFFF becomes 0x100000000.
    return (uint64_t(size) + 1) & ~uint64_t(1);
}

} // namespace

WaveSource::WaveSource(std::shared_ptr<FILE> file, bool ignoreLength, const std::wstring& name)
    : m_fp(std::move(file)), m_damage(name, L"WAV")
{
    m_seekable = win32::isDiskFile(fd());

    bool rf64 = false;
    uint64_t rf64DataSize = readFileHeader(&rf64);
    readFormat();
    findData(rf64, rf64DataSize, ignoreLength);
}

uint64_t WaveSource::readFileHeader(bool* isRf64)
{
    uint32_t size;
    // The RIFF size is not needed: the chunk walk and the file length bound the reading.
    uint32_t id = readChunkHeader(nullptr);
    if (id != chunkId("RIFF") && id != chunkId("RF64"))
        throw std::runtime_error("WaveSource: not a wav file");
    bool rf64 = id == chunkId("RF64");
    if (read32() != chunkId("WAVE"))
        throw std::runtime_error("WaveSource: not a wav file");

    uint64_t rf64DataSize = 0;
    if (rf64) {
        if (readChunkHeader(&size) != chunkId("ds64"))
            throw std::runtime_error("WaveSource: ds64 is expected in RF64 file");
        // 28 bytes means an empty table. Larger chunks are refused, so the fixed skips below end
        // exactly at the next chunk.
        if (size != 28)
            throw std::runtime_error("WaveSource: RF64 with non empty chunk table is not supported");
        // Passes over the 64-bit RIFF size to reach the data size, then over the sample count and
        // the table length (8 + 4).
        skip(8);
        rf64DataSize = read64();
        skip(12);
    }
    *isRf64 = rf64;
    return rf64DataSize;
}

void WaveSource::readFormat()
{
    uint32_t fmtSize;
    // Chunks in front of fmt are passed over. The loop ends even without one, because
    // readChunkHeader throws at the end of the file.
    while (readChunkHeader(&fmtSize) != chunkId("fmt "))
        skip(paddedSize(fmtSize));
    if (fmtSize < 16)
        throw std::runtime_error("WaveSource: fmt chunk too small");

    uint16_t tag = read16();
    if (tag != kFormatPCM && tag != kFormatFloat && tag != kFormatExtensible)
        throw std::runtime_error("WaveSource: not supported wave file");
    uint16_t channels = read16();
    uint32_t sampleRate = read32();
    uint32_t byteRate = read32();
    uint16_t blockAlign = read16();
    uint16_t bits = read16();
    // 16 bytes are read by now; this skips the rest including any pad byte. A size of 16 gives 0,
    // 18 gives 2, and 17 gives 2.
    if (tag != kFormatExtensible)
        skip((uint64_t(fmtSize) - 15) & ~uint64_t(1));

    // Nonzero channels and blockAlign are needed later, where both serve as divisors.
    if (!channels || !sampleRate || !byteRate || !blockAlign)
        invalidFormat();
    if (!bits || bits % 8)
        invalidFormat();
    // 16-bit stereo must have a blockAlign of 4. This also guarantees that a frame splits evenly
    // into whole bytes per channel.
    if (uint32_t(bits) * channels / 8 != blockAlign)
        invalidFormat();
    // Multiplied in 64 bits so that a large rate cannot wrap into a match. 44100 Hz with 4-byte
    // frames needs 176400.
    if (uint64_t(sampleRate) * blockAlign != byteRate)
        invalidFormat();
    if (channels > 8)
        throw std::runtime_error("WaveSource: too many number of channels");

    bool isFloat = tag == kFormatFloat;
    uint32_t validBits = bits;
    // The extension may name fewer valid bits than the container has, such as 20 in 24, and
    // decides whether samples are float.
    if (tag == kFormatExtensible)
        validBits = readExtensibleFormat(fmtSize, channels, bits, &isFloat);

    if (isFloat) {
        if ((validBits != 16 && validBits != 24 && validBits != 32 && validBits != 64) || bits > 64)
            throw std::runtime_error("WaveSource: not supported float format");
    } else if (bits > 32) {
        throw std::runtime_error("WaveSource: not supported integer format");
    }
    setSampleFormat(sampleRate, channels, validBits, isFloat, blockAlign);
}

uint32_t WaveSource::readExtensibleFormat(uint32_t fmtSize, uint16_t channels, uint16_t bits, bool* isFloat)
{
    if (fmtSize < 40)
        throw std::runtime_error("WaveSource: fmt chunk too small");
    // Read just to move past the field; the size checks use fmtSize.
    read16(); // extension size
    uint32_t validBits = read16();
    uint32_t mask = read32();
    uint8_t guid[16];
    readExactly(guid, sizeof guid);
    // A mask with fewer bits than channels cannot name them all, so no label is added then.
    // Surplus high bits are ignored.
    if (mask && unsigned(std::popcount(mask)) >= channels) {
        // Bits are taken from the lowest up, which is the channel order in the file. Mask 0x3 with
        // two channels gives labels 1 and 2.
        for (unsigned bit = 0; bit < 32 && m_channels.size() < channels; ++bit)
            if (mask & (1u << bit))
                m_channels.push_back(bit + 1);
    }
    // 40 bytes are read by now. A size of 40 skips nothing, and 41 skips its extra byte and the
    // pad.
    skip((uint64_t(fmtSize) - 39) & ~uint64_t(1));

    if (!std::memcmp(guid, kSubformatFloat, 16))
        *isFloat = true;
    else if (std::memcmp(guid, kSubformatPCM, 16))
        throw std::runtime_error("WaveSource: not supported wave file");
    if (validBits == 0 || validBits > bits)
        invalidFormat();
    return validBits;
}

void WaveSource::setSampleFormat(uint32_t sampleRate, uint16_t channels, uint32_t validBits, bool isFloat,
                                 uint16_t blockAlign)
{
    // Bytes per sample handed to callers, not in the file. Integers take 4, while floats of 16,
    // 24, 32 and 64 bits take 2, 4, 4 and 8.
    uint32_t container = isFloat ? (validBits == 16 ? 2 : validBits <= 32 ? 4 : 8) : 4;
    m_asbd.mSampleRate = sampleRate;
    m_asbd.mFormatID = kAudioFormatLinearPCM;
    // Samples that do not fill their container sit in its high bits: 16-bit integers in 4 bytes
    // are aligned high, 32-bit ones are packed.
    m_asbd.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                          (validBits == container * 8 ? kAudioFormatFlagIsPacked
                                                      : kAudioFormatFlagIsAlignedHigh);
    m_asbd.mBytesPerPacket = m_asbd.mBytesPerFrame = container * channels;
    m_asbd.mFramesPerPacket = 1;
    m_asbd.mChannelsPerFrame = channels;
    m_asbd.mBitsPerChannel = validBits;
    m_asbd.mReserved = 0;
    // The file's own frame size is kept apart from mBytesPerFrame: 16-bit stereo has 4 bytes in
    // the file and 8 in the pipeline.
    m_block_align = blockAlign;
}

void WaveSource::findData(bool rf64, uint64_t rf64DataSize, bool ignoreLength)
{
    uint32_t dataSize;
    while (readChunkHeader(&dataSize) != chunkId("data"))
        skip(paddedSize(dataSize));

    uint64_t size64 = rf64 ? rf64DataSize : dataSize;
    // A size of zero, one that is no whole number of frames, or one the caller wants ignored sets
    // no length; a disk file then takes it from the file size below.
    if (size64 && !ignoreLength && size64 % m_block_align == 0)
        m_length = size64 / m_block_align;
    // A size of all ones is a writer's placeholder for "to the end", not a promise.
    const bool placeholder = rf64 ? size64 == ~uint64_t(0) : dataSize == 0xFFFFFFFFu;
    // The test is needed beside the modulo: 4294967295 divides evenly by a 3-byte frame.
    // m_announced is what damage reports compare against, so a placeholder must not reach it.
    if (!placeholder)
        m_announced = m_length;
    if (m_seekable) {
        // The descriptor stands right behind the data chunk header, so this is the origin for
        // later seeks.
        m_data_pos = util::seekDescriptor(fd(), 0, SEEK_CUR);
        if (m_data_pos < 0)
            util::throwCrtError("_lseeki64(fd(), 0, SEEK_CUR) < 0");
        int64_t fileSize = util::fileLength(fd());
        // Whole frames present in the file. With samples from offset 44, a file of 1044 bytes and
        // 4-byte frames, this is 1000 / 4 = 250.
        const uint64_t held = fileSize > m_data_pos ? uint64_t(fileSize - m_data_pos) / m_block_align : 0;
        // A file that holds more than was declared keeps the declared length, so chunks behind the
        // samples are not played as audio.
        if (m_length == kUnknownLength || held < m_length) {
            // A file cut off: its length is what is there, so that nothing waits for the rest.
            if (m_announced != kUnknownLength) {
                m_damage.noteCutOff(held, m_announced);
                m_damage.flush();
            }
            m_length = held;
        }
    }
}

WaveSource::~WaveSource() = default;

int WaveSource::fd() const
{
    return util::fileDescriptor(m_fp.get());
}

bool WaveSource::isSeekable()
{
    return win32::isDiskFile(fd());
}

void WaveSource::readExactly(void* buffer, size_t size)
{
    // A read error returns a negative count and so ends here too, like a short read.
    if (util::readFully(fd(), buffer, size) != int64_t(size))
        prematureEOF();
}

uint16_t WaveSource::read16()
{
    uint8_t b[2];
    readExactly(b, 2);
    return uint16_t(b[0] | b[1] << 8);
}

uint32_t WaveSource::read32()
{
    uint8_t b[4];
    readExactly(b, 4);
    // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would run into
    // the sign bit.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint64_t WaveSource::read64()
{
    // The low half is read in its own statement because the operands of | have no fixed order of
    // evaluation.
    uint64_t lo = read32();
    return lo | uint64_t(read32()) << 32;
}

uint32_t WaveSource::readChunkHeader(uint32_t* size)
{
    uint32_t id = read32();
    uint32_t n = read32();
    if (size)
        *size = n;
    return id;
}

void WaveSource::skip(uint64_t n)
{
    // A seek may pass the end of the file without an error; the next header read then throws.
    if (m_seekable) {
        if (util::seekDescriptor(fd(), int64_t(n), SEEK_CUR) < 0)
            util::throwCrtError("_lseeki64(fd(), n, SEEK_CUR) < 0");
        return;
    }
    uint8_t scratch[8192];
    // A pipe cannot seek, so the bytes are read and dropped: 20000 go as 8192, 8192 and 3616.
    while (n > 0) {
        size_t chunk = size_t(std::min<uint64_t>(n, sizeof scratch));
        readExactly(scratch, chunk);
        n -= chunk;
    }
}

size_t WaveSource::readSamples(void* buffer, size_t nframes)
{
    if (m_length != kUnknownLength) {
        // A seek may have gone past the end; the bytes behind the data chunk are not audio.
        if (m_position >= m_length)
            return 0;
        nframes = size_t(std::min<uint64_t>(nframes, m_length - m_position));
    }
    if (nframes == 0)
        return 0;
    size_t want = nframes * m_block_align;
    // The buffer only grows, so repeated reads of one size allocate once.
    if (m_buffer.size() < want)
        m_buffer.resize(want);
    int64_t got = util::readFully(fd(), m_buffer.data(), want);
    // An incomplete frame at the end is dropped: 10 bytes of 4-byte frames give 2. A short read
    // returns the whole frames it got, and a cut is noted by the later call that gets none.
    size_t frames = got > 0 ? size_t(got) / m_block_align : 0;
    if (frames == 0) {
        // A pipe that ends before the data chunk does.
        if (m_announced != kUnknownLength)
            m_damage.noteCutOff(m_position, m_announced);
        m_damage.flush();
        return 0;
    }

    unsigned channels = m_asbd.mChannelsPerFrame;
    size_t nbytes = frames * m_block_align;
    // Widens each sample from its size in the file to the pipeline container. The caller's buffer
    // needs room for nframes times mBytesPerFrame, not for the file's smaller frames.
    util::unpack(m_buffer.data(), buffer, &nbytes, m_block_align / channels,
                 m_asbd.mBytesPerFrame / channels);
    if (m_block_align == channels) {
        // One-byte WAV samples are unsigned; wider containers are signed whatever their valid
        // bits say.
        uint32_t* samples = static_cast<uint32_t*>(buffer);
        // The byte sits at the top of its 32-bit container, so flipping the top bit makes it
        // signed: 0x80, silence, arrives as 0x80000000 and becomes 0.
        for (size_t i = 0, n = frames * channels; i < n; ++i)
            samples[i] ^= 0x80000000u;
    }
    m_position += frames;
    return frames;
}

void WaveSource::seekTo(int64_t frame)
{
    if (m_seekable) {
        // The largest frame whose byte offset still fits int64_t, so the product and sum below
        // cannot overflow. A frame behind the data is accepted, and readSamples returns 0 there.
        int64_t maxFrame = (std::numeric_limits<int64_t>::max() - m_data_pos) / m_block_align;
        if (frame < 0 || frame > maxFrame) {
            errno = EINVAL;
            util::throwCrtError("_lseeki64(fd(), m_data_pos + count * m_block_align, SEEK_SET) < 0");
        }
        if (util::seekDescriptor(fd(), m_data_pos + frame * int64_t(m_block_align), SEEK_SET) < 0)
            util::throwCrtError("_lseeki64(fd(), m_data_pos + count * m_block_align, SEEK_SET) < 0");
        // Updated only after the seek succeeded, so a failed one leaves the old position standing.
        m_position = uint64_t(frame);
        return;
    }
    // Bytes taken from a pipe are gone, so only the current frame or a later one can be reached.
    if (frame < 0 || uint64_t(frame) < m_position)
        throw std::runtime_error("Cannot seek back the input");
    // Skip forward by reading, never beyond the data chunk.
    uint64_t target = std::min<uint64_t>(uint64_t(frame), m_length);
    // Also covers a position already at the end of the data, where the clamped target leaves
    // nothing to skip.
    if (target <= m_position)
        return;
    uint64_t frames = target - m_position;
    // Advances by the count that skipFrames returns rather than by the count requested, so that a
    // pipe ending early does not push m_position too far.
    m_position += util::skipFrames(fd(), frames, m_block_align);
}

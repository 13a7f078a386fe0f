// AIFF and AIFF-C: 'FORM' container, 'COMM' (channels, frames, bits, 80-bit rate, compression),
// 'SSND' (offset, block size, samples). Uncompressed encodings only.
#include "platform/toolbox/files/AudioFileModel.h"

#include <cmath>
#include <cstring>

namespace toolbox::files {

namespace {

// IEEE 754 80-bit extended, big-endian.
double extendedToDouble(const uint8_t* p)
{
    const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383;
    const uint64_t mantissa = be64(p + 2);
    // Zero, infinities, NaN and magnitudes far outside audio rates become 0, which parseAiff then
    // rejects as a rate.
    if (mantissa == 0 || exponent > 64 || exponent < -64)
        return 0;
    // The mantissa carries its integer bit explicitly, hence the 63. For 44100 the exponent is 15
    // and the mantissa 44100 * 2^48, so scaling by 2^-48 gives 44100 again.
    const double v = std::ldexp(double(mantissa), exponent - 63);
    return (p[0] & 0x80) ? -v : v;
}

} // namespace

OSStatus parseAiff(const ByteReader& in, AudioFileModel* m)
{
    uint8_t head[12];
    if (in.readAt(0, head, 12) != kAudio_NoError || std::memcmp(head, "FORM", 4) != 0)
        return kAudioFileUnsupportedFileTypeError;
    const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
    if (!aifc && std::memcmp(head + 8, "AIFF", 4) != 0)
        return kAudioFileUnsupportedFileTypeError;
    m->type = aifc ? kAudioFileAIFCType : kAudioFileAIFFType;

    // The FORM size leaves out its own 8 header bytes. Taking the smaller bound ignores bytes
    // after the container and copes with a file shorter than announced.
    const SInt64 end = std::min<SInt64>(in.size(), 8 + SInt64(be32(head + 4)));
    bool haveComm = false, haveData = false;
    uint32_t channels = 0, frames = 0, bits = 0, compression = fourcc("NONE");
    double rate = 0;
    SInt64 dataStart = 0, dataBytes = 0;
    for (SInt64 pos = 12; pos + 8 <= end;) {
        uint8_t ch[8];
        if (OSStatus s = in.readAt(pos, ch, 8))
            return s;
        const SInt64 body = pos + 8;
        SInt64 size = be32(ch + 4);
        const uint32_t type = be32(ch);
        if (size > end - body) {
            // Cut-off sample data is still usable up to the cut, but any other chunk that overruns
            // is an error.
            if (type != fourcc("SSND"))
                return kAudioFileInvalidChunkError;
            size = end - body;  // cut short: keep what is there
        }
        if (type == fourcc("COMM")) {
            uint8_t c[22];
            if (size < (aifc ? 22 : 18) || in.readAt(body, c, aifc ? 22 : 18) != kAudio_NoError)
                return kAudioFileInvalidChunkError;
            channels = be16(c);
            frames = be32(c + 2);
            bits = be16(c + 6);
            rate = extendedToDouble(c + 8);
            if (aifc)
                compression = be32(c + 18);
            haveComm = true;
        } else if (type == fourcc("SSND")) {
            uint8_t s[8];
            if (size < 8 || in.readAt(body, s, 8) != kAudio_NoError)
                return kAudioFileInvalidChunkError;
            const SInt64 offset = be32(s);
            // The offset and block size fields take 8 bytes of the chunk, so the offset may skip
            // at most size - 8; this keeps dataBytes from going negative.
            if (offset > size - 8)
                return kAudioFileInvalidChunkError;
            dataStart = body + 8 + offset;
            dataBytes = size - 8 - offset;
            haveData = true;
        }
        // Chunks are padded to an even length that the size field omits: a size of 5 advances by
        // 6.
        pos = body + size + (size & 1);
    }
    // Checked after the loop because COMM and SSND may come in either order. A missing SSND is
    // accepted and yields zero packets.
    if (!haveComm)
        return kAudioFileInvalidChunkError;

    AudioStreamBasicDescription& f = m->dataFormat;
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mChannelsPerFrame = channels;
    f.mFramesPerPacket = 1;
    bool bigEndian = true, isFloat = false;
    switch (compression) {
    case fourcc("NONE"): case fourcc("twos"): break;
    case fourcc("sowt"): bigEndian = false; break;
    case fourcc("in24"): bits = 24; break;
    case fourcc("in32"): bits = 32; break;
    case fourcc("fl32"): case fourcc("FL32"): isFloat = true; bits = 32; break;
    case fourcc("fl64"): case fourcc("FL64"): isFloat = true; bits = 64; break;
    default: return kAudioFileUnsupportedDataFormatError;
    }
    // Little-endian samples wider than 8 bits must fill whole bytes, so 12-bit sowt is refused
    // while 16-bit passes. The lower bounds also keep the bytes per frame, a divisor below, above
    // zero.
    if (!(rate > 0 && rate <= 1e7) || channels < 1 || channels > 64 || bits < 1 || bits > (isFloat ? 64u : 32u) ||
        (!bigEndian && bits > 8 && bits % 8))
        return kAudioFileUnsupportedDataFormatError;
    // Widths round up to whole bytes: 12 bits take 2 bytes and are marked aligned high below.
    const UInt32 container = (bits + 7) / 8;
    f.mBitsPerChannel = bits;
    f.mBytesPerFrame = f.mBytesPerPacket = container * channels;
    f.mFormatFlags = isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger;
    if (bigEndian && container > 1)
        f.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    f.mFormatFlags |= bits == container * 8 ? kAudioFormatFlagIsPacked : kAudioFormatFlagIsAlignedHigh;

    m->dataOffset = dataStart;
    // Takes the smaller of the announced frames and the whole frames present: 4002 bytes of 16-bit
    // stereo hold 1000, and the last 2 bytes are dropped. No packets are listed, so packet()
    // computes positions from dataOffset.
    m->constantPacketCount = haveData ? std::min<UInt64>(frames, UInt64(dataBytes) / f.mBytesPerFrame) : 0;
    m->maxPacketSize = f.mBytesPerPacket;
    AudioFormatListItem item{};
    item.mASBD = f;
    m->formats = {item};
    return kAudio_NoError;
}

} // namespace toolbox::files

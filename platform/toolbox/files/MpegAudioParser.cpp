// MPEG audio layers I-III (MPEG-1, 2 and 2.5) as elementary streams: ID3v2 tags skipped, at least
// three consistent frames from the start; a Xing/Info frame is not audio, and its LAME extension
// gives the encoder delay and padding.
#include "platform/toolbox/files/AudioFileModel.h"
#include "platform/toolbox/files/FrameSync.h"

#include <cstring>

namespace toolbox::files {

namespace {

// The synthesis filter's delay, which every layer III decoder adds in front of the signal.
constexpr SInt32 kDecoderDelay = 529;

struct MpegHeader {
    unsigned version = 0;  // 1, 2, or 25 for 2.5
    unsigned layer = 0;
    unsigned rate = 0, channels = 0, frameBytes = 0, frames = 0;
    uint32_t fixed = 0;
};

bool readHeader(const uint8_t* h, MpegHeader* a)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    const unsigned v = (h[1] >> 3) & 3, l = (h[1] >> 1) & 3, b = h[2] >> 4, s = (h[2] >> 2) & 3;
    if (v == 1 || l == 0 || b == 0 || b == 15 || s == 3)
        return false;  // reserved values, or free format (no frame length to check)
    static const unsigned kbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const unsigned rates[3] = {44100, 48000, 32000};
    a->version = v == 3 ? 1 : v == 2 ? 2 : 25;
    a->layer = 4 - l;
    a->rate = rates[s] >> (a->version == 1 ? 0 : a->version == 2 ? 1 : 2);
    a->channels = (h[3] >> 6) == 3 ? 1 : 2;
    const unsigned bitrate = kbps[a->version == 1 ? 0 : 1][a->layer - 1][b] * 1000;
    const unsigned pad = (h[2] >> 1) & 1;
    if (a->layer == 1) {
        a->frameBytes = (12 * bitrate / a->rate + pad) * 4;
        a->frames = 384;
    } else {
        const unsigned perFrame = a->layer == 3 && a->version != 1 ? 72 : 144;
        a->frameBytes = perFrame * bitrate / a->rate + pad;
        a->frames = a->layer == 3 && a->version != 1 ? 576 : 1152;
    }
    a->fixed = uint32_t(h[1] & 0xFE) << 8 | (h[2] & 0x0C);  // version, layer, rate
    return a->frameBytes > 4;
}

struct Gapless {
    bool isInfoFrame = false;
    bool haveDelays = false;
    SInt32 delay = 0, padding = 0;
};

// The Xing/Info header sits after the side information of the first frame.
Gapless readInfoFrame(const std::vector<uint8_t>& f, const MpegHeader& a)
{
    Gapless g;
    if (a.layer != 3)
        return g;
    const size_t side = a.version == 1 ? (a.channels == 1 ? 17 : 32) : (a.channels == 1 ? 9 : 17);
    size_t p = 4 + side;
    if (p + 8 > f.size() || (std::memcmp(&f[p], "Xing", 4) != 0 && std::memcmp(&f[p], "Info", 4) != 0))
        return g;
    g.isInfoFrame = true;
    const uint32_t flags = be32(&f[p + 4]);
    p += 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    if (p + 24 <= f.size() && (std::memcmp(&f[p], "LAME", 4) == 0 || std::memcmp(&f[p], "Lavf", 4) == 0 ||
                               std::memcmp(&f[p], "Lavc", 4) == 0)) {
        const uint8_t* d = &f[p + 21];
        g.delay = SInt32(d[0] << 4 | d[1] >> 4);
        g.padding = SInt32((d[1] & 0xF) << 8 | d[2]);
        g.haveDelays = true;
    }
    return g;
}

} // namespace

OSStatus parseMpegAudio(const ByteReader& in, AudioFileModel* m)
{
    const SInt64 start = skipId3v2(in, 0);
    const SInt64 size = in.size();
    MpegHeader first;
    if (!claimFrameStream<4>(in, start, readHeader, &first))
        return kAudioFileUnsupportedFileTypeError;

    AudioStreamBasicDescription& f = m->dataFormat;
    m->type = first.layer == 3 ? kAudioFileMP3Type : first.layer == 2 ? kAudioFileMP2Type : kAudioFileMP1Type;
    f.mSampleRate = first.rate;
    f.mFormatID = first.layer == 3 ? kAudioFormatMPEGLayer3 : first.layer == 2 ? kAudioFormatMPEGLayer2
                                                                              : kAudioFormatMPEGLayer1;
    f.mFramesPerPacket = first.frames;
    f.mChannelsPerFrame = first.channels;

    Gapless gapless;
    for (SInt64 pos = start; pos + 4 <= size;) {
        uint8_t h[4];
        MpegHeader a;
        if (in.readAt(pos, h, 4) != kAudio_NoError || !readHeader(h, &a) || a.fixed != first.fixed ||
            SInt64(a.frameBytes) > size - pos)
            break;  // ID3v1/APE tag, garbage or a cut-off frame
        if (pos == start) {
            std::vector<uint8_t> frame;
            if (OSStatus s = in.readVector(pos, a.frameBytes, &frame))
                return s;
            gapless = readInfoFrame(frame, a);
            if (gapless.isInfoFrame) {
                pos += a.frameBytes;
                continue;
            }
        }
        m->packets.push_back({pos, a.frameBytes, 0});
        m->maxPacketSize = std::max(m->maxPacketSize, a.frameBytes);
        pos += a.frameBytes;
    }
    if (gapless.haveDelays) {
        // The decoder's own delay comes on top of the encoder's; what follows the signal is the
        // padding less that delay.
        const SInt64 total = SInt64(m->packets.size()) * f.mFramesPerPacket;
        const SInt64 priming = std::min<SInt64>(total, gapless.delay + kDecoderDelay);
        const SInt64 valid = std::max<SInt64>(0, std::min(total - priming, total - gapless.delay - gapless.padding));
        m->packetTable = AudioFilePacketTableInfo{valid, SInt32(priming), SInt32(total - priming - valid)};
    }
    AudioFormatListItem item{};
    item.mASBD = f;
    m->formats = {item};
    return kAudio_NoError;
}

} // namespace toolbox::files

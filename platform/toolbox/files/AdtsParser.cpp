// ADTS streams of AAC: a 7-byte header (9 with CRC) before every raw access unit. A file is taken
// only when at least three consistent frames follow each other from its start (after ID3v2 tags).
#include "platform/toolbox/engine/AacConfig.h"
#include "platform/toolbox/engine/Bits.h"
#include "platform/toolbox/engine/Esds.h"
#include "platform/toolbox/files/AacReadings.h"
#include "platform/toolbox/files/FrameSync.h"
#include "platform/toolbox/files/Id3Text.h"

namespace toolbox::files {

namespace {

struct AdtsHeader {
    uint32_t fixed = 0;        // the fields that stay the same from frame to frame
    unsigned profile = 0, sfi = 0, chcfg = 0;
    unsigned headerBytes = 0, frameBytes = 0, blocks = 0;
};

bool readHeader(const uint8_t* h, AdtsHeader* a)
{
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)  // sync, layer 0
        return false;
    a->profile = h[2] >> 6;
    a->sfi = (h[2] >> 2) & 0xF;
    a->chcfg = (h[2] & 1) << 2 | h[3] >> 6;
    a->headerBytes = (h[1] & 1) ? 7 : 9;
    a->frameBytes = (h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5;
    a->blocks = h[6] & 3;
    a->fixed = uint32_t(h[1] & 0xF8) << 16 | uint32_t(h[2] & 0xFD) << 8 | (h[3] & 0xC0);
    return a->sfi < 13 && a->frameBytes > a->headerBytes;
}

// A stream of channel configuration 0 describes its channels in a program config element at the
// start of each frame. The AudioSpecificConfig carries a copy of it (re-aligned for its new
// position); *channels receives the channel count.
bool configFromProgramConfig(const std::vector<uint8_t>& payload, const AdtsHeader& h, std::vector<uint8_t>* asc,
                             unsigned* channels)
{
    BitReader in(payload);
    if (in.get(3) != 5)  // ID_PCE
        return false;
    BitWriter out;
    out.put(h.profile + 1, 5);
    out.put(h.sfi, 4);
    out.put(0, 4);
    out.put(0, 3);  // frame length 1024, no core coder, no extension
    auto copy = [&](unsigned n) {
        const uint32_t v = in.get(n);
        out.put(v, n);
        return v;
    };
    copy(4);
    copy(2);
    copy(4);
    const unsigned front = copy(4), side = copy(4), back = copy(4), lfe = copy(2), assoc = copy(3), cc = copy(4);
    for (int mix = 0; mix < 2; ++mix)
        if (copy(1))
            copy(4);
    if (copy(1))
        copy(3);
    unsigned count = lfe;
    for (unsigned i = 0; i < front + side + back; ++i) {
        count += copy(1) ? 2 : 1;  // a channel pair or a single channel
        copy(4);
    }
    for (unsigned i = 0; i < lfe + assoc; ++i)
        copy(4);
    for (unsigned i = 0; i < cc; ++i)
        copy(5);
    in.get(unsigned((8 - in.pos() % 8) % 8));
    out.byteAlign();
    const unsigned comment = copy(8);
    for (unsigned i = 0; i < comment; ++i)
        copy(8);
    if (!in.ok() || count < 1 || count > 8)
        return false;
    *asc = out.bytes;
    *channels = count;
    return true;
}

} // namespace

OSStatus parseAdts(const ByteReader& in, AudioFileModel* m)
{
    const SInt64 start = skipId3v2(in, 0);
    const SInt64 size = in.size();
    AdtsHeader first;
    // Look at the first frames before claiming the file.
    if (!claimFrameStream<7>(in, start, size, readHeader, &first))
        return kAudioFileUnsupportedFileTypeError;
    m->type = kAudioFileAAC_ADTSType;

    // Raw access units carry no program config element of their own in our decoder's input, and
    // frames with several blocks have no single packet size.
    if (first.profile != 1)
        return kAudioFileUnsupportedDataFormatError;

    uint64_t totalBytes = 0;
    for (SInt64 pos = start; pos + 7 <= size;) {
        uint8_t h[7];
        AdtsHeader a;
        if (in.readAt(pos, h, 7) != kAudio_NoError || !readHeader(h, &a) || a.fixed != first.fixed ||
            SInt64(a.frameBytes) > size - pos)
            break;  // trailing tag or garbage, or a cut-off frame
        if (a.blocks != 0)
            return kAudioFileUnsupportedDataFormatError;
        PacketEntry e{pos + a.headerBytes, a.frameBytes - a.headerBytes, 0};
        m->packets.push_back(e);
        m->maxPacketSize = std::max(m->maxPacketSize, e.bytes);
        totalBytes += e.bytes;
        pos += a.frameBytes;
    }

    AudioStreamBasicDescription& f = m->dataFormat;
    f.mSampleRate = aacSampleRate(first.sfi);
    f.mFormatID = kAudioFormatMPEG4AAC;
    f.mFramesPerPacket = 1024;
    f.mChannelsPerFrame = first.chcfg == 7 ? 8 : first.chcfg;

    std::vector<uint8_t> asc = makeAacConfig(first.profile + 1, f.mSampleRate, first.chcfg);
    if (first.chcfg == 0) {
        std::vector<uint8_t> payload;
        unsigned channels = 0;
        if (m->packets.empty() || in.readVector(m->packets[0].offset, std::min<UInt32>(m->packets[0].bytes, 512), &payload) ||
            !configFromProgramConfig(payload, first, &asc, &channels))
            return kAudioFileUnsupportedDataFormatError;
        f.mChannelsPerFrame = channels;
    }
    const double seconds = double(m->packets.size()) * 1024 / f.mSampleRate;
    const uint32_t avg = seconds > 0 ? uint32_t(std::min(4e9, totalBytes * 8 / seconds)) : 0;
    const uint32_t peak = uint32_t(std::min<double>(4e9, m->maxPacketSize * 8.0 * f.mSampleRate / 1024));
    m->cookie = makeEsdsCookie(asc, m->maxPacketSize, peak, avg);
    // SBR and PS, which the header cannot announce, are listed as the richer readings.
    m->formats = aacFileReadings(in, *m, asc);
    m->infoText = readId3Text(in);
    return kAudio_NoError;
}

} // namespace toolbox::files

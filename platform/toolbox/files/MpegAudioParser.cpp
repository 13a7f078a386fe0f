// MPEG audio layers I-III (MPEG-1, 2 and 2.5) as elementary streams: ID3v2 and APEv2 tags in
// front and ID3v1, APEv2 and Lyrics3 tags behind are skipped, junk before the first frame or
// between frames is passed over as players do, and at least three consistent frames must follow
// each other where the stream starts. A Xing/Info frame is not audio; its LAME extension gives the
// encoder delay and padding, which apply only when the stream holds all the frames it announces.
#include "platform/toolbox/engine/MpegFrameHeader.h"
#include "platform/toolbox/files/AudioFileModel.h"
#include "platform/toolbox/files/FrameSync.h"

#include <algorithm>
#include <cstring>

namespace toolbox::files {

namespace {

// The synthesis filter's delay, which every layer III decoder adds in front of the signal.
constexpr SInt32 kDecoderDelay = 529;

using MpegHeader = MpegFrameHeader;

bool readHeader(const uint8_t* h, MpegHeader* a) { return parseMpegFrameHeader(h, 4, a); }

struct Gapless {
    bool isInfoFrame = false;
    bool haveDelays = false;
    SInt32 delay = 0, padding = 0;
    SInt64 announcedFrames = -1;  // packets the Xing header counts (itself excluded), -1 if none
};

// How far a player looks for the next frame past junk; anything longer ends the stream.
constexpr SInt64 kResyncLimit = 64 * 1024;

uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

bool startsWith(const uint8_t* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// The length of an APEv2 tag whose header or footer (32 bytes, the same layout) is at p: its size
// field counts the items and the footer; a header is extra. 0 when p holds none.
SInt64 apeTagBytes(const uint8_t* p)
{
    if (!startsWith(p, "APETAGEX"))
        return 0;
    const SInt64 size = le32(p + 12);
    const bool hasHeader = (le32(p + 20) & 0x80000000u) != 0;
    return size < 32 ? 0 : size + (hasHeader ? 32 : 0);
}

// Skips the tags in front of the stream: ID3v2 tags, then an APEv2 tag that starts with a header.
SInt64 leadingTagsEnd(const ByteReader& in)
{
    SInt64 pos = skipId3v2(in, 0);
    uint8_t h[32];
    if (in.readAt(pos, h, sizeof h) == kAudio_NoError && (le32(h + 20) & 0x20000000u)) {
        const SInt64 bytes = apeTagBytes(h);
        if (bytes > 0 && bytes <= in.size() - pos)
            pos = skipId3v2(in, pos + bytes);
    }
    return pos;
}

// Where the audio ends: before the tags that follow it (ID3v1, APEv2 with a footer, Lyrics3 v2,
// in any order), never before start.
SInt64 trailingTagsStart(const ByteReader& in, SInt64 start)
{
    SInt64 end = in.size();
    for (int tags = 0; tags < 8; ++tags) {
        uint8_t t[32];
        if (end - start >= 128 && in.readAt(end - 128, t, 3) == kAudio_NoError && startsWith(t, "TAG")) {
            end -= 128;
            continue;
        }
        if (end - start >= 32 && in.readAt(end - 32, t, 32) == kAudio_NoError) {
            const SInt64 bytes = apeTagBytes(t);
            if (bytes > 0 && bytes <= end - start) {
                end -= bytes;
                continue;
            }
        }
        // Lyrics3 v2: "LYRICSBEGIN", the fields, their six-digit size, "LYRICS200".
        if (end - start >= 15 + 11 && in.readAt(end - 15, t, 15) == kAudio_NoError && startsWith(t + 6, "LYRICS200")) {
            SInt64 bytes = 0;
            bool digits = true;
            for (int i = 0; i < 6; ++i) {
                digits = digits && t[i] >= '0' && t[i] <= '9';
                bytes = bytes * 10 + (t[i] - '0');
            }
            uint8_t begin[11];
            if (digits && bytes >= 11 && bytes + 15 <= end - start &&
                in.readAt(end - 15 - bytes, begin, 11) == kAudio_NoError && startsWith(begin, "LYRICSBEGIN")) {
                end -= bytes + 15;
                continue;
            }
        }
        break;
    }
    return end;
}

// True when three whole frames with the same fixed fields follow each other from pos before end.
// Past junk, this is what it takes to trust a sync word: a lone frame that happens to end at the
// end of the data is too easily found in other formats' bytes.
bool threeFrames(const ByteReader& in, SInt64 pos, SInt64 end, MpegHeader* first)
{
    for (int n = 0; n < 3; ++n) {
        uint8_t h[4];
        MpegHeader a;
        if (pos + 4 > end || in.readAt(pos, h, 4) != kAudio_NoError || !readHeader(h, &a) ||
            (n && a.fixed != first->fixed) || SInt64(a.frameBytes) > end - pos)
            return false;
        if (!n)
            *first = a;
        pos += a.frameBytes;
    }
    return true;
}

// The first position from pos on (within the resync limit) where three frames with the given
// fixed fields, or of any when fixed is 0, start before end; -1 when there is none.
SInt64 findFrames(const ByteReader& in, SInt64 pos, SInt64 end, uint32_t fixed, MpegHeader* first)
{
    const SInt64 limit = std::min(end, pos + kResyncLimit);
    std::vector<uint8_t> window;
    if (pos + 4 > limit || in.readVector(pos, size_t(limit - pos), &window) != kAudio_NoError)
        return -1;
    for (size_t i = 0; i + 4 <= window.size(); ++i) {
        MpegHeader a;
        if (window[i] != 0xFF || !readHeader(&window[i], &a) || (fixed && a.fixed != fixed))
            continue;
        if (threeFrames(in, pos + SInt64(i), end, first))
            return pos + SInt64(i);
    }
    return -1;
}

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
    if ((flags & 1) && p + 12 <= f.size())
        g.announcedFrames = be32(&f[p + 8]);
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
    SInt64 start = leadingTagsEnd(in);
    const SInt64 end = trailingTagsStart(in, start);
    MpegHeader first;
    if (!claimFrameStream<4>(in, start, end, readHeader, &first)) {
        // Junk before the first frame, as players pass over it.
        start = findFrames(in, start + 1, end, 0, &first);
        if (start < 0)
            return kAudioFileUnsupportedFileTypeError;
    }
    AudioStreamBasicDescription& f = m->dataFormat;
    m->type = first.layer == 3 ? kAudioFileMP3Type : first.layer == 2 ? kAudioFileMP2Type : kAudioFileMP1Type;
    f.mSampleRate = first.sampleRate;
    f.mFormatID = first.layer == 3 ? kAudioFormatMPEGLayer3 : first.layer == 2 ? kAudioFormatMPEGLayer2
                                                                              : kAudioFormatMPEGLayer1;
    f.mFramesPerPacket = first.samples;
    f.mChannelsPerFrame = first.channels;

    Gapless gapless;
    for (SInt64 pos = start; pos + 4 <= end;) {
        uint8_t h[4];
        MpegHeader a;
        if (in.readAt(pos, h, 4) != kAudio_NoError || !readHeader(h, &a) || a.fixed != first.fixed ||
            SInt64(a.frameBytes) > end - pos) {
            // Garbage, or a cut-off frame: the stream goes on at the next run of frames, if any
            // (the last frames after damage are lost when fewer than three).
            MpegHeader next;
            pos = findFrames(in, pos + 1, end, first.fixed, &next);
            if (pos < 0)
                break;
            continue;
        }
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
        // padding less that delay. The padding sits at the end of the whole stream: a stream
        // that does not hold the frames its header counts (a cut-off file) keeps all its end.
        const SInt64 total = SInt64(m->packets.size()) * f.mFramesPerPacket;
        const SInt64 priming = std::min<SInt64>(total, gapless.delay + kDecoderDelay);
        // Some encoders count the Xing frame itself.
        const SInt64 missing = gapless.announcedFrames - SInt64(m->packets.size());
        const bool whole = gapless.announcedFrames < 0 || missing == 0 || missing == 1;
        const SInt64 padding = whole ? gapless.padding : 0;
        const SInt64 valid = std::max<SInt64>(0, std::min(total - priming, total - gapless.delay - padding));
        m->packetTable = AudioFilePacketTableInfo{valid, SInt32(priming), SInt32(total - priming - valid)};
    }
    AudioFormatListItem item{};
    item.mASBD = f;
    m->formats = {item};
    return kAudio_NoError;
}

} // namespace toolbox::files

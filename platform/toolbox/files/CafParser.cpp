// Core Audio Format files: 'caff' header, then chunks of 64-bit size. Read here: 'desc', 'data'
// (also of unknown size at the end), 'pakt', 'kuki', 'chan', 'ldsc', 'info'.
#include "platform/toolbox/engine/Esds.h"
#include "platform/toolbox/files/AacReadings.h"
#include "platform/toolbox/files/AudioFileModel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace toolbox::files {

namespace {

constexpr size_t kMaxSmallChunk = 1u << 20;  // cookies, layouts, info: plenty, never more

// A variable-length integer of the packet table: 7 bits a byte, high bit = more follow.
bool readVarint(const std::vector<uint8_t>& table, size_t* pos, uint64_t* value)
{
    *value = 0;
    for (int i = 0; i < 5; ++i) {
        if (*pos >= table.size())
            return false;
        uint8_t b = table[(*pos)++];
        *value = *value << 7 | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

AudioStreamBasicDescription translateDesc(const uint8_t* d)
{
    AudioStreamBasicDescription a{};
    uint64_t rateBits = be64(d);
    std::memcpy(&a.mSampleRate, &rateBits, 8);
    a.mFormatID = be32(d + 8);
    const uint32_t flags = be32(d + 12);
    a.mBytesPerPacket = be32(d + 16);
    a.mFramesPerPacket = be32(d + 20);
    a.mChannelsPerFrame = be32(d + 24);
    a.mBitsPerChannel = be32(d + 28);
    if (a.mFormatID == kAudioFormatLinearPCM) {
        // The file says float (1) and little-endian (2); the description says float, signed,
        // big-endian and how the bits sit in their container.
        const bool isFloat = flags & 1;
        a.mFormatFlags = isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger;
        if (!(flags & 2))
            a.mFormatFlags |= kAudioFormatFlagIsBigEndian;
        a.mBytesPerFrame = a.mBytesPerPacket;
        const UInt32 container = a.mChannelsPerFrame ? a.mBytesPerFrame / a.mChannelsPerFrame * 8 : 0;
        a.mFormatFlags |= a.mBitsPerChannel == container ? kAudioFormatFlagIsPacked : kAudioFormatFlagIsAlignedHigh;
    } else {
        a.mFormatFlags = flags;
    }
    return a;
}

bool plausible(const AudioStreamBasicDescription& a)
{
    if (!(a.mSampleRate > 0 && a.mSampleRate <= 1e7) || a.mChannelsPerFrame < 1 || a.mChannelsPerFrame > 64)
        return false;
    if (a.mFormatID == kAudioFormatLinearPCM) {
        const UInt32 container = a.mBytesPerFrame / a.mChannelsPerFrame;
        return a.mFramesPerPacket == 1 && a.mBytesPerFrame % a.mChannelsPerFrame == 0 && container >= 1 &&
               container <= 8 && a.mBitsPerChannel >= 1 && a.mBitsPerChannel <= container * 8;
    }
    return a.mFramesPerPacket <= (1u << 20);
}

// The ALACSpecificConfig in a cookie: bare, in an 'alac' atom, or after a 'frma' atom.
const uint8_t* alacConfig(const std::vector<uint8_t>& cookie)
{
    size_t at = 0;
    if (cookie.size() >= 8 && std::memcmp(&cookie[4], "frma", 4) == 0)
        at = 24;
    else if (cookie.size() >= 8 && std::memcmp(&cookie[4], "alac", 4) == 0)
        at = 12;
    return cookie.size() >= at + 24 ? &cookie[at] : nullptr;
}

// Some writers count every ALAC packet as full in the packet table; the last packet's own header
// says how many frames it really holds, and reading delivers only those.
void correctAlacRemainder(const ByteReader& in, AudioFileModel* m)
{
    AudioFilePacketTableInfo& t = *m->packetTable;
    const UInt32 fpp = m->dataFormat.mFramesPerPacket;
    const SInt64 total = SInt64(std::min<__int128>(__int128(m->packetCount()) * fpp, INT64_MAX));
    if (m->packets.empty() || t.mRemainderFrames != 0 || t.mNumberValidFrames != total - t.mPrimingFrames)
        return;
    uint8_t h[7];
    if (in.readAt(m->packets.back().offset, h, sizeof h) != kAudio_NoError)
        return;
    // element (3 bits), instance (4), unused (12), partial frame (1), shift (2), escape (1), frames (32)
    if (!((h[2] >> 4) & 1))
        return;
    const uint64_t bits = uint64_t(be32(h)) << 24 | uint64_t(h[4]) << 16 | uint64_t(h[5]) << 8 | h[6];
    const UInt32 frames = UInt32(bits >> (56 - 23 - 32));
    if (frames == 0 || frames >= fpp)
        return;
    t.mRemainderFrames = SInt32(fpp - frames);
    t.mNumberValidFrames -= t.mRemainderFrames;
}

// Where one chunk's body lies: its first byte and its size, cut to the file.
struct ChunkSpan {
    SInt64 body;
    SInt64 size;
};

// Cookies, layouts, info and format lists are read whole; a larger one is no such chunk.
bool isSmall(const ChunkSpan& c)
{
    return size_t(c.size) <= kMaxSmallChunk;
}

// What the chunks say beyond what goes straight into the model.
struct CafChunks {
    bool haveDesc = false, haveData = false;
    SInt64 dataStart = 0, dataBytes = 0;
    std::vector<uint8_t> pakt;
    std::vector<AudioFormatListItem> listed;
};

OSStatus readDescChunk(const ByteReader& in, const ChunkSpan& c, AudioFileModel* m, CafChunks* found)
{
    if (c.size < 32)
        return kAudioFileInvalidChunkError;
    uint8_t d[32];
    if (OSStatus s = in.readAt(c.body, d, 32))
        return s;
    m->dataFormat = translateDesc(d);
    if (!plausible(m->dataFormat))
        return kAudioFileUnsupportedDataFormatError;
    found->haveDesc = true;
    return kAudio_NoError;
}

OSStatus readDataChunk(const ChunkSpan& c, CafChunks* found)
{
    if (c.size < 4)
        return kAudioFileInvalidChunkError;
    found->dataStart = c.body + 4;  // after the edit count
    found->dataBytes = c.size - 4;
    found->haveData = true;
    return kAudio_NoError;
}

OSStatus readPaktChunk(const ByteReader& in, const ChunkSpan& c, CafChunks* found)
{
    if (c.size < 24)
        return kAudioFileInvalidChunkError;
    return in.readVector(c.body, size_t(c.size), &found->pakt);
}

OSStatus readKukiChunk(const ByteReader& in, const ChunkSpan& c, AudioFileModel* m)
{
    if (!isSmall(c))
        return kAudioFileInvalidChunkError;
    return in.readVector(c.body, size_t(c.size), &m->cookie);
}

OSStatus readChanChunk(const ByteReader& in, const ChunkSpan& c, AudioFileModel* m)
{
    std::vector<uint8_t> chan;
    if (!isSmall(c) || c.size < 12)
        return kAudioFileInvalidChunkError;
    if (OSStatus s = in.readVector(c.body, size_t(c.size), &chan))
        return s;
    const uint32_t n = be32(&chan[8]);
    if (n > (chan.size() - 12) / 20)
        return kAudioFileInvalidChunkError;
    m->layout.assign(12 + 20 * std::max<uint32_t>(n, 1), 0);
    // Every field is a 32-bit big-endian word, the coordinates included.
    for (size_t i = 0; i < 12 + 20 * size_t(n); i += 4) {
        const uint32_t w = be32(&chan[i]);
        std::memcpy(&m->layout[i], &w, 4);
    }
    return kAudio_NoError;
}

// The writer's own format list: descriptions with layout tags, richest first.
OSStatus readLdscChunk(const ByteReader& in, const ChunkSpan& c, CafChunks* found)
{
    std::vector<uint8_t> list;
    if (!isSmall(c))
        return kAudioFileInvalidChunkError;
    if (OSStatus s = in.readVector(c.body, size_t(c.size), &list))
        return s;
    for (size_t at = 0; at + 36 <= list.size(); at += 36) {
        AudioFormatListItem item{};
        item.mASBD = translateDesc(&list[at]);
        item.mChannelLayoutTag = be32(&list[at + 32]);
        if (!plausible(item.mASBD))
            return kAudioFileInvalidChunkError;
        found->listed.push_back(item);
    }
    return kAudio_NoError;
}

OSStatus readInfoChunk(const ByteReader& in, const ChunkSpan& c, AudioFileModel* m)
{
    std::vector<uint8_t> info;
    if (!isSmall(c))
        return kAudioFileInvalidChunkError;
    if (OSStatus s = in.readVector(c.body, size_t(c.size), &info))
        return s;
    m->infoChunk = std::move(info);
    return kAudio_NoError;
}

OSStatus readChunk(const ByteReader& in, uint32_t type, const ChunkSpan& c, AudioFileModel* m,
                   CafChunks* found)
{
    switch (type) {
    case fourcc("desc"): return readDescChunk(in, c, m, found);
    case fourcc("data"): return readDataChunk(c, found);
    case fourcc("pakt"): return readPaktChunk(in, c, found);
    case fourcc("kuki"): return readKukiChunk(in, c, m);
    case fourcc("chan"): return readChanChunk(in, c, m);
    case fourcc("ldsc"): return readLdscChunk(in, c, found);
    case fourcc("info"): return readInfoChunk(in, c, m);
    default: return kAudio_NoError;
    }
}

// Walks the chunks after the file header, reading those this parser knows.
OSStatus readChunks(const ByteReader& in, AudioFileModel* m, CafChunks* found)
{
    const SInt64 fileSize = in.size();
    SInt64 pos = 8;
    while (pos + 12 <= fileSize) {
        uint8_t ch[12];
        if (OSStatus s = in.readAt(pos, ch, 12))
            return s;
        const uint32_t type = be32(ch);
        SInt64 size = SInt64(be64(ch + 4));
        const SInt64 body = pos + 12;
        if (size == -1 && type == fourcc("data"))
            size = fileSize - body;  // still being written, or written in one go: to the end
        if (size < 0 || size > fileSize - body) {
            // A chunk running past the end: only the audio may be cut short.
            if (type != fourcc("data"))
                return kAudioFileInvalidChunkError;
            size = fileSize - body;
        }
        if (OSStatus s = readChunk(in, type, ChunkSpan{body, size}, m, found))
            return s;
        if (size > fileSize - body)
            break;
        pos = body + size;
    }
    return kAudio_NoError;
}

AudioFilePacketTableInfo packetTableInfo(const std::vector<uint8_t>& pakt)
{
    return {SInt64(be64(&pakt[8])), SInt32(be32(&pakt[16])), SInt32(be32(&pakt[20]))};
}

// Packets of varying size: their sizes from the packet table, as far as the audio holds them.
OSStatus readPacketTable(const CafChunks& found, AudioFileModel* m)
{
    const AudioStreamBasicDescription& f = m->dataFormat;
    const std::vector<uint8_t>& pakt = found.pakt;
    if (pakt.empty())
        return kAudioFileInvalidChunkError;
    const SInt64 count = SInt64(be64(&pakt[0]));
    AudioFilePacketTableInfo t = packetTableInfo(pakt);
    if (count < 0 || t.mNumberValidFrames < 0 || t.mPrimingFrames < 0 || t.mRemainderFrames < 0)
        return kAudioFileInvalidChunkError;
    size_t p = 24;
    SInt64 offset = found.dataStart;
    const SInt64 dataEnd = found.dataStart + found.dataBytes;
    // Never trust the count for the allocation: every entry takes at least one byte.
    for (SInt64 i = 0; i < count; ++i) {
        PacketEntry e;
        e.offset = offset;
        uint64_t v = f.mBytesPerPacket;
        if (!f.mBytesPerPacket && !readVarint(pakt, &p, &v))
            return kAudioFileInvalidChunkError;
        e.bytes = UInt32(v);
        v = 0;
        if (!f.mFramesPerPacket && !readVarint(pakt, &p, &v))
            return kAudioFileInvalidChunkError;
        e.frames = UInt32(v);
        if (e.bytes == 0 || SInt64(e.bytes) > dataEnd - offset)
            break;  // the audio was cut short: keep the whole packets
        offset += e.bytes;
        m->maxPacketSize = std::max(m->maxPacketSize, e.bytes);
        m->packets.push_back(e);
    }
    if (!f.mFramesPerPacket)
        return kAudioFileUnsupportedDataFormatError;  // packets of varying frame counts
    m->packetTable = t;
    return kAudio_NoError;
}

// The audio's packets: counted when of constant size, else listed from the packet table.
OSStatus placePackets(const CafChunks& found, AudioFileModel* m)
{
    const AudioStreamBasicDescription& f = m->dataFormat;
    m->dataOffset = found.dataStart;
    if (f.mBytesPerPacket && f.mFramesPerPacket) {
        m->constantPacketCount = UInt64(found.dataBytes) / f.mBytesPerPacket;
        m->maxPacketSize = f.mBytesPerPacket;
    } else if (OSStatus s = readPacketTable(found, m)) {
        return s;
    }
    if (!found.pakt.empty() && !m->packetTable) {
        AudioFilePacketTableInfo t = packetTableInfo(found.pakt);
        if (t.mNumberValidFrames >= 0 && t.mPrimingFrames >= 0 && t.mRemainderFrames >= 0)
            m->packetTable = t;
    }
    return kAudio_NoError;
}

void completeAlacFormat(const ByteReader& in, AudioFileModel* m)
{
    AudioStreamBasicDescription& f = m->dataFormat;
    // Writers may leave the source depth out of the description; the cookie has it.
    if (const uint8_t* config = alacConfig(m->cookie)) {
        if (f.mFormatFlags == 0) {
            switch (config[5]) {
            case 16: f.mFormatFlags = 1; break;
            case 20: f.mFormatFlags = 2; break;
            case 24: f.mFormatFlags = 3; break;
            case 32: f.mFormatFlags = 4; break;
            default: break;
            }
        }
    }
    if (m->packetTable)
        correctAlacRemainder(in, m);
}

// The formats the file offers: the writer's own list, the AAC readings of the stream, or the
// description alone.
void setFormatList(const ByteReader& in, const std::vector<AudioFormatListItem>& listed, AudioFileModel* m)
{
    const AudioStreamBasicDescription& f = m->dataFormat;
    AudioFormatListItem stored{};
    stored.mASBD = f;
    if (!m->layout.empty())
        std::memcpy(&stored.mChannelLayoutTag, m->layout.data(), 4);
    if (!listed.empty()) {
        m->formats = listed;
    } else if (f.mFormatID == kAudioFormatMPEG4AAC) {
        std::vector<uint8_t> asc;
        if (!extractAudioSpecificConfig(m->cookie.data(), m->cookie.size(), &asc))
            asc.clear();
        m->formats = aacFileReadings(in, *m, asc);
        for (auto& item : m->formats)
            item.mChannelLayoutTag = stored.mChannelLayoutTag;
    } else {
        m->formats = {stored};
    }
}

} // namespace

OSStatus parseCaf(const ByteReader& in, AudioFileModel* m)
{
    uint8_t head[8];
    if (in.readAt(0, head, 8) != kAudio_NoError || std::memcmp(head, "caff", 4) != 0 || be16(head + 4) != 1)
        return kAudioFileUnsupportedFileTypeError;
    m->type = kAudioFileCAFType;

    CafChunks found;
    if (OSStatus s = readChunks(in, m, &found))
        return s;
    if (!found.haveDesc || !found.haveData)
        return kAudioFileInvalidChunkError;
    if (OSStatus s = placePackets(found, m))
        return s;
    if (m->dataFormat.mFormatID == kAudioFormatAppleLossless)
        completeAlacFormat(in, m);
    setFormatList(in, found.listed, m);
    return kAudio_NoError;
}

} // namespace toolbox::files

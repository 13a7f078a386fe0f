/*
 * Decodes audio files to PCM through the Core Audio file interface, from a FILE that is already
 * open. The constructor opens it through callbacks on its descriptor, settles the client format,
 * channel map, tags and length, and notes a file that holds less than its header claims. After
 * that readSamples() pulls converted frames, and seekTo() lands early and decodes up to the
 * target. The callbacks, the tag readers and the header scan share the descriptor's offset, so the
 * read callback seeks before it reads, and announcedPackets() and the MP3 tag branch put the
 * offset back.
 */
#include "input/ExtAFSource.h"

#include "core/CAFInfoReader.h"
#include "core/ChannelLayout.h"
#include "core/CodecChannelOrders.h"
#include "core/DamageReport.h"
#include "core/ID3TagReader.h"
#include "core/StringUtils.h"
#include "core/TagLibStream.h"
#include "core/TagVocabulary.h"
#include "core/Win32.h"
#include "coreaudio/AudioConverterX.h"
#include "coreaudio/AudioSpecificConfig.h"
#include "coreaudio/CoreAudioException.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/xingheader.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace audiofile {

// The cookie is the descriptor number itself cast to a pointer, so nothing is allocated for it.
// Reads until count bytes are in, the file ends or a call fails. End of file is a success with a
// short or zero *nread, and bytes gathered before a failing call are returned as a success too.
OSStatus read(void* cookie, SInt64 pos, UInt32 count, void* data, UInt32* nread)
{
    const int fd = int(reinterpret_cast<intptr_t>(cookie));
    if (util::seekDescriptor(fd, pos, SEEK_SET) != pos)
        return -36;
    int64_t total = 0, n = 0;
    auto* p = static_cast<uint8_t*>(data);
    while (uint64_t(total) < count && (n = util::readSome(fd, p + total, count - size_t(total))) > 0)
        total += n;
    if (total == 0)
        total = n;  // nothing read: the last call's result stands
    if (total < 0)
        return -36;
    *nread = UInt32(total);
    return 0;
}

SInt64 size(void* cookie)
{
    return util::fileLength(int(reinterpret_cast<intptr_t>(cookie)));
}

// Joins UTF-16 surrogate pairs: D83D DE00 becomes 10000 + (3D << 10) + 200 = 1F600, all in hex. A
// surrogate without its partner is passed on as it stands.
std::wstring cfStringToWide(CFStringRef s)
{
    const CFIndex length = CFStringGetLength(s);
    if (length <= 0)
        return {};
    std::vector<UniChar> units(static_cast<size_t>(length));
    CFStringGetCharacters(s, CFRange{0, length}, units.data());
    // Wide strings hold whole code points here: a surrogate pair becomes one character.
    std::wstring out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            out += wchar_t(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
        else
            out += wchar_t(u);
    }
    return out;
}

// Callback for CFDictionaryApplyFunction() in readTags(), with the TagMap to fill as ctx. Pairs
// whose key or value is not a string are dropped, as the casts below would not hold for them.
void infoDictionaryApplier(const void* key, const void* value, void* ctx)
{
    const CFTypeID stringType = CFStringGetTypeID();
    if (CFGetTypeID(key) != stringType || CFGetTypeID(value) != stringType)
        return;
    auto* tags = static_cast<TagMap*>(ctx);
    const std::string k = util::wideToUtf8(cfStringToWide(static_cast<CFStringRef>(key)));
    (*tags)[k] = util::wideToUtf8(cfStringToWide(static_cast<CFStringRef>(value)));
}

} // namespace audiofile

// With owned false the deleter does nothing, so the same member serves a borrowed handle, which
// its lender must keep open as long as this object uses it.
ExtAudioFileX::ExtAudioFileX(ExtAudioFileRef file, bool owned)
{
    if (owned)
        m_file.reset(file, ExtAudioFileDispose);
    else
        m_file.reset(file, [](ExtAudioFileRef) {});
}

void ExtAudioFileX::setClientDataFormat(const AudioStreamBasicDescription& desc)
{
    CHECKCA(ExtAudioFileSetProperty(m_file.get(), kExtAudioFileProperty_ClientDataFormat, sizeof(desc), &desc));
}

namespace {

// Derives the PCM format handed to callers: the source's rate and channel count in 32-bit
// containers, except float PCM, which keeps its own width. Unlisted formats fall to the PCM case,
// so the constructor rejects foreign ones first.
AudioStreamBasicDescription clientFormatFor(const AudioStreamBasicDescription& in)
{
    AudioStreamBasicDescription out{};
    out.mFormatID = kAudioFormatLinearPCM;
    out.mFramesPerPacket = 1;
    out.mSampleRate = in.mSampleRate;
    out.mChannelsPerFrame = in.mChannelsPerFrame;
    UInt32 containerBits = 32;
    switch (in.mFormatID) {
    case kAudioFormatMPEG4AAC: case kAudioFormatMPEG4AAC_HE: case kAudioFormatMPEG4AAC_HE_V2:
    case kAudioFormatMPEGLayer3:
        out.mBitsPerChannel = 32;
        out.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        break;
    case kAudioFormatAppleLossless: {
        // Flags 1 to 4 pick 16, 20, 24 or 32 bits, and 0 wraps round to 32; the mask keeps the
        // index within the four entries.
        static const UInt32 bits[] = {16, 20, 24, 32};
        out.mBitsPerChannel = bits[(in.mFormatFlags - 1) & 3];
        // 12 is signed and packed, for samples that fill the container; 20 is signed and
        // high-aligned, so a 24-bit sample sits in the top of its 32 bits.
        out.mFormatFlags = out.mBitsPerChannel == 32 ? 12 : 20;
        break;
    }
    default:  // 'lpcm'
        if (in.mFormatFlags & kAudioFormatFlagIsFloat) {
            // Stereo with 16 bytes a frame gives 16 / 2 * 8 = 64 bits; no channels gives 0 instead
            // of a division by zero. Below, 9 is float and packed, 17 float and high-aligned.
            containerBits = in.mChannelsPerFrame ? in.mBytesPerFrame / in.mChannelsPerFrame * 8 : 0;
            out.mBitsPerChannel = in.mBitsPerChannel;
            out.mFormatFlags = in.mBitsPerChannel == containerBits ? 9 : 17;
        } else {
            out.mBitsPerChannel = in.mBitsPerChannel;
            out.mFormatFlags = in.mBitsPerChannel == 32 ? 12 : 20;
        }
        break;
    }
    out.mBytesPerFrame = out.mBytesPerPacket = containerBits / 8 * out.mChannelsPerFrame;
    return out;
}

// The audio file as the calls below name it, so that their failure texts read as the wrapper's.
struct FileHandle {
    AudioFileID file;
    AudioFileID get() const { return file; }
};

// Byte storage for a layout of varying length, never smaller than the fixed struct, so that its
// leading fields can be read even when the property is shorter.
struct LayoutBuffer {
    explicit LayoutBuffer(size_t size) : bytes(std::max(size, sizeof(AudioChannelLayout))) {}
    AudioChannelLayout* get() { return reinterpret_cast<AudioChannelLayout*>(bytes.data()); }
    std::vector<uint8_t> bytes;
};

bool isAac(UInt32 id)
{
    return id == kAudioFormatMPEG4AAC || id == kAudioFormatMPEG4AAC_HE || id == kAudioFormatMPEG4AAC_HE_V2;
}

// A Xing header counts the frames of the whole stream: a file holding fewer was cut off (its
// end, and with it the encoder's padding, is gone). Other decoders warn about it too.
void noteIfCutShort(const TagLib::MPEG::File& file, UInt64 packets, DamageReport* damage)
{
    // The comparison allows a slack of one: with 999 packets found, a header count of 1000 passes
    // and 1001 is reported.
    const TagLib::MPEG::Properties* properties = file.audioProperties();
    const TagLib::MPEG::XingHeader* xing = properties ? properties->xingHeader() : nullptr;
    // Some encoders count the Xing frame itself.
    if (!xing || !xing->isValid() || xing->totalFrames() <= packets + 1)
        return;
    damage->noteCutOff(packets, xing->totalFrames(), L"frames", L"Xing header");
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// What the header of an AIFF or CAF file announces, read from the file itself: the sample frames
// of an AIFF's COMM chunk, the packets of a CAF's packet table or its data chunk's size in
// packets of constant size. 0 when it announces nothing (a CAF data chunk "to the end").
uint64_t announcedPackets(int fd, UInt32 fileType, UInt32 bytesPerPacket)
{
    const int64_t saved = util::seekDescriptor(fd, 0, SEEK_CUR);
    const bool caf = fileType == fourcc("caff");
    uint64_t announced = 0;
    uint8_t h[12];
    // The first chunk follows a file header of 8 bytes in CAF and 12 in AIFF. Chunk headers are a
    // type with an 8-byte size in CAF, and with a 4-byte size in AIFF.
    int64_t pos = caf ? 8 : 12;
    const size_t header = caf ? 12 : 8;
    for (int chunks = 0; chunks < 1000; ++chunks) {
        if (util::seekDescriptor(fd, pos, SEEK_SET) != pos || util::readFully(fd, h, header) != int64_t(header))
            break;
        const uint64_t size = caf ? uint64_t(be32(h + 4)) << 32 | be32(h + 8) : be32(h + 4);
        const uint32_t type = be32(h);
        uint8_t b[8];
        // COMM starts with a 2-byte channel count, so the frame count begins at b + 2.
        if (!caf && type == fourcc("COMM") && util::readFully(fd, b, 6) == 6) {
            announced = be32(b + 2);
            break;
        }
        if (caf && type == fourcc("pakt") && util::readFully(fd, b, 8) == 8) {
            announced = uint64_t(be32(b)) << 32 | be32(b + 4);
            break;
        }
        // The first 4 bytes of the chunk are an edit count, not audio: size 4004 with 4-byte
        // packets announces 1000. When bytesPerPacket is 0 the walk goes on, as a pakt chunk may
        // follow.
        if (caf && type == fourcc("data") && bytesPerPacket && size != ~uint64_t(0) && size >= 4) {
            announced = (size - 4) / bytesPerPacket;
            break;
        }
        // Compared by subtraction so that pos cannot overflow; the 1 leaves room for the pad byte.
        if (size > uint64_t(INT64_MAX) - uint64_t(pos) - header - 1)
            break;
        // AIFF chunks are padded to even length: a size of 15 advances 8 + 15 + 1 = 24.
        pos += int64_t(header + size + (caf ? 0 : size & 1));
    }
    util::seekDescriptor(fd, saved, SEEK_SET);
    return announced;
}

} // namespace

// The order of steps matters: the format is accepted before a client format is derived from it,
// m_damage exists before readTags() reports to it, and the packet count feeds both the cut-off
// checks and the length.
ExtAFSource::ExtAFSource(const std::shared_ptr<FILE>& fp, const std::wstring& name)
    : m_fp(fp)
{
    void* ctx = reinterpret_cast<void*>(intptr_t(util::fileDescriptor(m_fp.get())));
    AudioFileID afid = nullptr;
    CHECKCA(AudioFileOpenWithCallbacks(ctx, audiofile::read, 0, audiofile::size, 0, 0, &afid));
    m_af.attach(afid, true);
    ExtAudioFileRef eaf = nullptr;
    // The wrapper borrows the AudioFileID and does not close it, so m_af keeps ownership and has
    // to outlive m_eaf.
    CHECKCA(ExtAudioFileWrapAudioFileID(m_af, false, &eaf));
    m_eaf = ExtAudioFileX(eaf, true);

    const FileHandle m_file{m_af};
    {
        UInt32 size = 0, writable = 0;
        CHECKCA(AudioFileGetPropertyInfo(m_file.get(), kAudioFilePropertyFormatList, &size, &writable));
        std::vector<AudioFormatListItem> vec(size / sizeof(AudioFormatListItem));
        if (vec.empty())
            throw std::runtime_error("Not supported input format");
        CHECKCA(AudioFileGetProperty(m_file.get(), kAudioFilePropertyFormatList, &size, vec.data()));
        m_iasbd = vec[0].mASBD;
    }
    switch (m_iasbd.mFormatID) {
    case kAudioFormatMPEG4AAC: case kAudioFormatMPEG4AAC_HE: case kAudioFormatMPEG4AAC_HE_V2:
    case kAudioFormatAppleLossless: case kAudioFormatLinearPCM: case kAudioFormatMPEGLayer3:
        break;
    default:
        throw std::runtime_error("Not supported input format");
    }
    const UInt32 fileType = m_af.getFileFormat();
    const bool caf = fileType == fourcc("caff");
    const bool aiff = fileType == fourcc("AIFF") || fileType == fourcc("AIFC");
    const wchar_t* format = caf ? L"CAF" : aiff ? L"AIFF" : fileType == fourcc("MPG3") ? L"MP3" : L"ADTS";
    m_damage = std::make_unique<DamageReport>(name, format);

    m_asbd = clientFormatFor(m_iasbd);
    m_eaf.setClientDataFormat(m_asbd);

    // A layout stated by the file wins. Any failure here falls to the handler, where AAC takes its
    // map from the decoder configuration in the magic cookie and other formats start with an empty
    // one.
    try {
        UInt32 size = 0, writable = 0;
        CHECKCA(AudioFileGetPropertyInfo(m_file.get(), kAudioFilePropertyChannelLayout, &size, &writable));
        LayoutBuffer acl(size);
        CHECKCA(AudioFileGetProperty(m_file.get(), kAudioFilePropertyChannelLayout, &size, acl.get()));
        m_chanmap = chanmap::labelsFromLayout(acl.get(), size);
    } catch (...) {
        m_chanmap.clear();
        if (isAac(m_iasbd.mFormatID)) {
            std::vector<uint8_t> cookie = m_af.getMagicCookie();
            std::vector<uint8_t> asc = util::extractAudioSpecificConfig(cookie.data(), cookie.data() + cookie.size());
            AudioStreamBasicDescription discard{};
            util::parseAudioSpecificConfig(asc, &discard, &m_chanmap);
            // The configuration describes the core; parametric stereo found in the stream
            // makes a mono core stereo, with the default layout.
            if (m_chanmap.size() != m_iasbd.mChannelsPerFrame)
                m_chanmap.clear();
        }
    }

    // ALAC fixes its channel order by the channel count, whatever order the file's layout
    // lists the speakers in.
    if (m_iasbd.mFormatID == kAudioFormatAppleLossless)
        m_chanmap = chanmap::alacChannelLabels(m_iasbd.mChannelsPerFrame, m_chanmap);

    UInt32 len = 0;
    UInt32 size = sizeof(len);
    CHECKCA(AudioFileGetProperty(m_file.get(), kAudioFilePropertyMaximumPacketSize, &size, &len));
    UInt64 value = 0;
    size = sizeof(value);
    CHECKCA(AudioFileGetProperty(m_file.get(), kAudioFilePropertyAudioDataPacketCount, &size, &value));
    // Multiplied in 128 bits and capped, so a huge packet count cannot overflow; 100 packets of
    // 1024 frames give 102400.
    const int64_t total = int64_t(std::min<__int128>(__int128(value) * m_iasbd.mFramesPerPacket, INT64_MAX));

    readTags(fileType, value);
    if (caf || aiff) {
        // The parser keeps to the packets that are there; the header says how many there were.
        const int fd = util::fileDescriptor(m_fp.get());
        const uint64_t announced = announcedPackets(fd, fileType, m_iasbd.mBytesPerPacket);
        m_damage->noteCutOff(value, announced, m_iasbd.mFormatID == kAudioFormatLinearPCM ? L"samples" : L"packets");
    }
    m_damage->flush();

    AudioFilePacketTableInfo result{};
    size = sizeof(result);
    const OSStatus status = AudioFileGetProperty(m_file.get(), kAudioFilePropertyPacketTableInfo, &size, &result);
    if (status == 0) {
        // The table's counts may be anything: summed wide, and the length kept within the frames
        // the packets hold after the priming, as the reader delivers them.
        using Wide = __int128;
        const Wide sum = Wide(result.mNumberValidFrames) + result.mPrimingFrames + result.mRemainderFrames;
        // The table may count at half the rate of the packets, as for HE-AAC with its half-rate
        // core. With 100 packets of 2048 frames total is 204800; 100000 valid, 2112 priming and
        // 288 remainder frames sum to 102400, half of it, so valid becomes 200000 and priming
        // 4224.
        const bool doubled = sum == total / 2;
        const Wide valid = Wide(result.mNumberValidFrames) * (doubled ? 2 : 1);
        const Wide priming = std::clamp<Wide>(Wide(result.mPrimingFrames) * (doubled ? 2 : 1), 0, total);
        // Priming was held to total, so the upper bound cannot drop below 0, as std::clamp needs.
        // In the example it is 200576 and the 200000 stands.
        m_length = uint64_t(std::clamp<Wide>(valid, 0, total - priming));
    } else if (status == fourcc("chk?") || status == fourcc("fmt?") || status == fourcc("pty?") ||
               status == fourcc("typ?")) {
        // These codes mean that no packet table is available, so all frames of the packets count.
        m_length = uint64_t(total);
    } else {
        CHECKCA(AudioFileGetProperty(m_file.get(), kAudioFilePropertyPacketTableInfo, &size, &result));
    }
}

ExtAFSource::~ExtAFSource()
{
    // Both toolbox handles go before the file they read.
    m_eaf = ExtAudioFileX();
    m_af = AudioFileX();
}

// Failures differ by branch: exceptions from the AIFF and MP3 branches pass on to the constructor,
// while the last branch swallows them and leaves the tags empty.
void ExtAFSource::readTags(UInt32 fileType, UInt64 packets)
{
    const int fd = util::fileDescriptor(m_fp.get());
    if (fileType == fourcc("AIFF") || fileType == fourcc("AIFC")) {
        m_tags = readID3Chunk(fd);
        return;
    }
    if (fileType == fourcc("MPG3")) {
        const int64_t saved = util::seekDescriptor(fd, 0, SEEK_CUR);
        util::seekDescriptor(fd, 0, SEEK_SET);
        try {
            TagLibX::FDIOStreamReader stream(fd);
            // The last argument asks TagLib for the audio properties, without which
            // noteIfCutShort() would find no Xing header.
            TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true);
            m_tags = readID3v2Tags(file.ID3v2Tag(true));
            noteIfCutShort(file, packets, m_damage.get());
        } catch (...) {
            util::seekDescriptor(fd, saved, SEEK_SET);
            throw;
        }
        util::seekDescriptor(fd, saved, SEEK_SET);
        return;
    }
    try {
        const FileHandle m_file{m_af};
        TagMap raw;
        if (fileType == fourcc("caff")) {
            const UInt32 fcc = fourcc("info"), index = 0;
            UInt32 size = 0;
            CHECKCA(AudioFileGetUserDataSize(m_file.get(), fcc, index, &size));
            std::vector<uint8_t> vec(size);
            CHECKCA(AudioFileGetUserData(m_file.get(), fcc, index, &size, vec.data()));
            // The call writes back how many bytes it filled; cutting the vector keeps
            // parseCAFInfo() off an unused tail.
            vec.resize(size);
            raw = parseCAFInfo(vec);
        } else {
            CFDictionaryRef dictref = nullptr;
            UInt32 size = sizeof(dictref);
            CHECKCA(AudioFileGetProperty(m_file.get(), kAudioFilePropertyInfoDictionary, &size, &dictref));
            std::shared_ptr<const void> holder(dictref, [](const void* p) { CFRelease(p); });
            if (dictref)
                CFDictionaryApplyFunction(dictref, audiofile::infoDictionaryApplier, &raw);
        }
        m_tags = normalizeTags(raw);
    } catch (...) {
        m_tags.clear();
    }
}

uint64_t ExtAFSource::getPosition()
{
    SInt64 pos = 0;
    CHECKCA(ExtAudioFileTell(m_eaf, &pos));
    return uint64_t(pos);
}

size_t ExtAFSource::readSamples(void* buffer, size_t nsamples)
{
    // Keeps the byte count below within 32 bits: at 8 bytes a frame, at most 536870911 frames are
    // read per call. A larger request comes back short.
    UInt32 ns = UInt32(std::min<size_t>(nsamples, UINT32_MAX / std::max<UInt32>(1, m_asbd.mBytesPerFrame)));
    AudioBufferList abl;
    abl.mNumberBuffers = 1;
    abl.mBuffers[0].mNumberChannels = m_asbd.mChannelsPerFrame;
    abl.mBuffers[0].mDataByteSize = ns * m_asbd.mBytesPerFrame;
    abl.mBuffers[0].mData = buffer;
    // Taken before the read moves it, so damage is placed at the start of this block.
    const uint64_t start = getPosition();
    CHECKCA(ExtAudioFileRead(m_eaf, &ns, &abl));
    // The decoder of a compressed file counts the packets it had to conceal.
    AudioConverterRef converter = nullptr;
    UInt32 size = sizeof converter;
    if (ExtAudioFileGetProperty(m_eaf, kExtAudioFileProperty_AudioConverter, &size, &converter) == 0) {
        const UInt32 damaged = AudioConverterX::damagedPacketCount(converter);
        // Notes each newly concealed packet once: 2 seen and 5 counted give three notes. A count
        // below the one seen lowers m_damaged_seen first, so later packets are still noticed.
        for (m_damaged_seen = std::min(m_damaged_seen, damaged); m_damaged_seen < damaged; ++m_damaged_seen)
            m_damage->noteDamage(start);
    }
    if (ns == 0)
        m_damage->flush();
    return ns;
}

bool ExtAFSource::isSeekable()
{
    return win32::isDiskFile(util::fileDescriptor(m_fp.get()));
}

// Lands a few packets before the target and decodes the gap into m_buffer, so the decoder has its
// state built up by then. For MP3 with 1152 frames a packet the gap is 11520: a seek to 20000
// lands on 8480, and one to 5000 starts at 0 and discards 5000. PCM and ALAC have no gap.
void ExtAFSource::seekTo(int64_t count)
{
    int64_t preroll = 0;
    switch (m_iasbd.mFormatID) {
    case kAudioFormatMPEG4AAC: preroll = 1; break;
    case kAudioFormatMPEGLayer3: preroll = 10; break;
    case kAudioFormatMPEG4AAC_HE: case kAudioFormatMPEG4AAC_HE_V2:
        // Half a second in whole packets, rounded down: 44100 * 0.5 / 2048 gives 10.
        preroll = int64_t(m_iasbd.mSampleRate * 0.5 / m_iasbd.mFramesPerPacket);
        break;
    default: break;
    }
    const int64_t frames = preroll * m_iasbd.mFramesPerPacket;
    const int64_t off = count < frames ? 0 : count - frames;
    CHECKCA(ExtAudioFileSeek(m_eaf, off));
    int64_t remaining = std::min(count, frames);
    while (remaining > 0) {
        const size_t need = size_t(remaining) * m_asbd.mBytesPerFrame;
        if (m_buffer.size() < need)
            m_buffer.resize(need);
        const size_t got = readSamples(m_buffer.data(), size_t(remaining));
        // The stream ended before the target; without this the loop would never finish.
        if (got == 0)
            break;
        remaining -= int64_t(got);
    }
}

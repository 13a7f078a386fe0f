/*
 * Wraps a run-time libsndfile handle as a source of PCM frames. The constructor does all the
 * parsing: it opens the library over callbacks on the descriptor of m_fp, matches the subformat
 * against a table to fix m_asbd and m_reader, derives the channel labels and collects the tags.
 * After that, reads and seeks go straight to the library. The library and the tag and header scans
 * share one descriptor offset, so the scans here save it and put it back. An exception from the
 * constructor declines the file.
 */
#include "input/LibSndfileSource.h"

#include "core/CAFInfoReader.h"
#include "core/CodecChannelOrders.h"
#include "core/DamageReport.h"
#include "core/ID3TagReader.h"
#include "core/Log.h"
#include "core/SampleUtils.h"
#include "core/StringUtils.h"
#include "core/TagLibStream.h"
#include "core/TagValues.h"
#include "core/TagVocabulary.h"
#include "core/Win32.h"
#include "platform/StandardErrorCapture.h"

#include <taglib/flacpicture.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// The user pointer carries the descriptor number itself, not an address, so nothing has to be kept
// alive for the callbacks.
int fdOf(void* user) { return int(reinterpret_cast<intptr_t>(user)); }

sf_count_t vioLength(void* user) { return util::fileLength(fdOf(user)); }
sf_count_t vioSeek(sf_count_t offset, int whence, void* user) { return util::seekDescriptor(fdOf(user), offset, whence); }
// The count is cut to 32 bits, and a zero count returns 0 without touching the descriptor.
sf_count_t vioRead(void* ptr, sf_count_t count, void* user)
{
    const uint32_t bytes = uint32_t(uint64_t(count));
    return bytes ? util::readFully(fdOf(user), ptr, bytes) : 0;
}
sf_count_t vioTell(void* user) { return util::seekDescriptor(fdOf(user), 0, SEEK_CUR); }

// The write slot is null because the handle is opened with SFM_READ. The table is static, so it
// outlives every handle that uses it.
SF_VIRTUAL_IO& virtualIO()
{
    static SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, nullptr, vioTell};
    return io;
}

// Selects which of the three frame readers, and so which sample type, a subformat is delivered in.
enum class Kind { Int, Float, Double };
struct Encoding {
    int code;
    unsigned bits;
    Kind kind;
};
// The list of subformats this reader accepts; one that is missing here makes the constructor
// throw. The bits are the source's depth and go into m_asbd. Vorbis and Opus have no integer depth
// and are taken as 32-bit float.
constexpr Encoding kEncodings[] = {
    {SF_FORMAT_PCM_S8, 8, Kind::Int},     {SF_FORMAT_PCM_16, 16, Kind::Int},
    {SF_FORMAT_PCM_24, 24, Kind::Int},    {SF_FORMAT_PCM_32, 32, Kind::Int},
    {SF_FORMAT_PCM_U8, 8, Kind::Int},     {SF_FORMAT_FLOAT, 32, Kind::Float},
    {SF_FORMAT_DOUBLE, 64, Kind::Double}, {SF_FORMAT_VORBIS, 32, Kind::Float},
    {SF_FORMAT_OPUS, 32, Kind::Float},    {SF_FORMAT_ALAC_16, 16, Kind::Int},
    {SF_FORMAT_ALAC_20, 20, Kind::Int},   {SF_FORMAT_ALAC_24, 24, Kind::Int},
    {SF_FORMAT_ALAC_32, 32, Kind::Int},
};

// Channel labels of libsndfile's channel positions 1 to 22.
constexpr AudioChannelLabel kPositionLabels[23] = {0, 3, 1, 2, 3, 1, 2, 3, 9, 5, 6, 4,
                                                   7, 8, 10, 11, 12, 13, 15, 14, 16, 18, 17};

// Little-endian: p[7] goes in first and ends up as the top byte, so 18 00 00 00 00 00 00 00 (hex)
// gives 24.
uint64_t le64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The sample frames a W64 header announces: its data chunk's size over the fmt chunk's block
// align (the library keeps to what the file holds and says nothing). 0 when it cannot be read.
uint64_t w64AnnouncedFrames(int fd)
{
    // Chunk GUIDs start with the four-letter name and go on with these bytes.
    static const uint8_t kGuidTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    const int64_t saved = util::seekDescriptor(fd, 0, SEEK_CUR);
    uint64_t blockAlign = 0, frames = 0;
    int64_t pos = 40;  // behind the riff chunk's header and the wave GUID
    // The bound ends the walk on a file made of very many tiny chunks.
    for (int chunks = 0; chunks < 1000; ++chunks) {
        // Room for the 24-byte chunk header and the first 16 bytes of its body, enough to reach
        // the block align at body offset 12.
        uint8_t h[40];
        if (util::seekDescriptor(fd, pos, SEEK_SET) != pos || util::readFully(fd, h, sizeof h) < 24 ||
            std::memcmp(h + 4, kGuidTail, sizeof kGuidTail) != 0)
            break;
        const uint64_t size = le64(h + 16);  // the 24-byte header included
        if (std::memcmp(h, "fmt ", 4) == 0 && size >= 24 + 14)
            blockAlign = uint64_t(h[24 + 12]) | uint64_t(h[24 + 13]) << 8;
        if (std::memcmp(h, "data", 4) == 0) {
            // With a 24-byte header, a size of 4024 and a block align of 4 give 1000 frames. A
            // data chunk met before any usable fmt chunk leaves the result at 0.
            if (blockAlign && size >= 24)
                frames = (size - 24) / blockAlign;
            break;
        }
        // A size below the header's own length is malformed, and the upper bound keeps the
        // rounding and the addition below from overflowing.
        if (size < 24 || size > uint64_t(INT64_MAX - pos - 8))
            break;
        // Chunks start on 8-byte boundaries: a size of 42 moves the position on by 48.
        pos += int64_t((size + 7) & ~uint64_t(7));
    }
    util::seekDescriptor(fd, saved, SEEK_SET);
    return frames;
}

} // namespace

LibSndfileSource::LibSndfileSource(const std::shared_ptr<FILE>& fp, const std::wstring& name)
    : m_fp(fp), m_module(LibSndfileModule::instance())
{
    if (!m_module.loaded())
        throw std::runtime_error("libsndfile not loaded");
    SF_INFO info{};
    // libsndfile hands MPEG audio to a decoder library that writes its own warnings to standard
    // error. This reader never takes MPEG from libsndfile, so what the libraries say while probing
    // is held back, and reported through the log only for a file this reader goes on to read.
    platform::StandardErrorCapture libraryMessages;
    // From here the library reads through the descriptor, not through the stdio stream, so the
    // stream's buffer plays no part.
    SNDFILE* handle = m_module.open_virtual(&virtualIO(), SFM_READ, &info, reinterpret_cast<void*>(intptr_t(fd())));
    const std::string messages = libraryMessages.finish();
    if (!handle)
        throw std::runtime_error(m_module.strerror(nullptr));
    // Owned at once, so that each later throw in this constructor closes the handle.
    m_sndfile.reset(handle, m_module.close);
    m_length = uint64_t(info.frames);

    int majors = 0;
    m_module.command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
    // The library looks a major format up by index and overwrites the index in format.format with
    // the format's code. The extension it reports is what the tests below use to tell containers
    // apart.
    for (int i = 0; i < majors; ++i) {
        SF_FORMAT_INFO format{};
        format.format = i;
        if (m_module.command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof format) != 0)
            continue;
        if (format.format == (info.format & SF_FORMAT_TYPEMASK)) {
            m_major_ext = format.extension ? format.extension : "";
            break;
        }
    }
    // In the factory's chain the dedicated FLAC reader is tried before this one, so a FLAC file
    // that it declined is not picked up here instead.
    if (m_major_ext == "flac")
        throw std::runtime_error("Unsupported input format");

    const Encoding* encoding = nullptr;
    for (const Encoding& e : kEncodings)
        if (e.code == (info.format & SF_FORMAT_SUBMASK))
            encoding = &e;
    // This is also where MPEG audio is turned away, as its subformats are not in the table.
    if (!encoding || info.channels <= 0 || info.samplerate <= 0)
        throw std::runtime_error("Unsupported input subformat");
    const unsigned channels = unsigned(info.channels);
    if (encoding->kind == Kind::Int) {
        m_asbd = util::pipelineFormat(info.samplerate, channels, encoding->bits, false);
        m_reader = &LibSndfileSource::readInt;
    } else {
        m_asbd = util::pipelineFormat(info.samplerate, channels, encoding->bits, true);
        m_reader = encoding->kind == Kind::Float ? &LibSndfileSource::readFloat : &LibSndfileSource::readDouble;
    }

    std::vector<int> positions(channels);
    // A zero result means the file has no channel map, and m_chanmap then stays empty.
    if (m_module.command(handle, SFC_GET_CHANNEL_MAP_INFO, positions.data(), int(positions.size() * sizeof(int)))) {
        for (int position : positions) {
            // The range check keeps the index inside kPositionLabels, whose entry 0 is only a
            // filler. Position 2, for example, becomes label 1.
            if (position < 1 || position > 22) {
                char text[64];
                std::snprintf(text, sizeof text, "Unknown channel: %u", unsigned(position));
                throw std::runtime_error(text);
            }
            m_chanmap.push_back(kPositionLabels[position]);
        }
    }

    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool ogg = m_major_ext == "oga" && (sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS);
    // The library hands Vorbis and Opus channels on in the codec's own order, without a map.
    if (ogg && m_chanmap.empty())
        m_chanmap = chanmap::vorbisChannelLabels(channels);

    if (m_major_ext == "caf")
        readCAFTags();
    else if (ogg)
        readOggTags(sub == SF_FORMAT_OPUS);
    else if (m_major_ext == "aiff")
        m_tags = readID3Chunk(fd());

    // One log line per non-empty message line. For "a\n\nb" the empty middle piece is skipped and
    // two warnings appear. This comes after the checks and the tag reading, so a file declined
    // there logs nothing.
    for (size_t at = 0; at < messages.size();) {
        size_t end = std::min(messages.find('\n', at), messages.size());
        if (end > at)
            Log::instance()->printf(L"WARNING: libsndfile: %s\n",
                                    util::utf8ToWideLenient(messages.substr(at, end - at)).c_str());
        at = end + 1;
    }
    // m_length is what the library found readable; the second figure is what the header promises.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64) {
        DamageReport damage(name, L"W64");
        damage.noteCutOff(m_length, w64AnnouncedFrames(fd()));
    }
}

LibSndfileSource::~LibSndfileSource()
{
    // m_fp is declared after m_sndfile and would be destroyed first. Closing the library's handle
    // here makes sure its descriptor is still open at that point.
    m_sndfile.reset();
}

int LibSndfileSource::fd() const { return util::fileDescriptor(m_fp.get()); }

// Walks the chunks that follow the 8-byte CAF file header until it finds 'info'. Each chunk starts
// with a four-letter type and a 64-bit big-endian size that does not count those 12 bytes. Any
// failed read or seek ends the walk without tags.
void LibSndfileSource::readCAFTags()
{
    const int64_t saved = util::seekDescriptor(fd(), 0, SEEK_CUR);
    std::vector<uint8_t> payload;
    if (util::seekDescriptor(fd(), 8, SEEK_SET) == 8) {
        for (;;) {
            uint8_t header[12];
            if (util::readFully(fd(), header, sizeof header) != int64_t(sizeof header))
                break;
            uint64_t size = 0;
            for (int i = 4; i < 12; ++i)
                size = size << 8 | header[i];
            if (size == 0)
                break;
            if (std::memcmp(header, "info", 4) == 0) {
                const uint32_t bytes = uint32_t(size);
                // The offset is put back before throwing because the factory goes on using the
                // same file.
                if (bytes & 0x80000000u) {
                    util::seekDescriptor(fd(), saved, SEEK_SET);
                    throw std::runtime_error("CAF info chunk too large");
                }
                // Bytes missing at the end of the file read as zero. Past the first four zeros
                // they only repeat empty strings, so the buffer holds what the file has and at
                // most four more: a hostile size costs no more than the file itself.
                const int64_t here = util::seekDescriptor(fd(), 0, SEEK_CUR);
                const int64_t end = util::seekDescriptor(fd(), 0, SEEK_END);
                if (here < 0 || end < here || util::seekDescriptor(fd(), here, SEEK_SET) != here)
                    break;
                const uint64_t present = std::min<uint64_t>(bytes, uint64_t(end - here));
                // With a stated size of 1000 and 100 bytes left in the file, the buffer gets 104
                // bytes, the last four zero. A complete chunk gets exactly its stated size.
                payload.assign(size_t(std::min<uint64_t>(bytes, present + 4)), 0);
                util::readFully(fd(), payload.data(), size_t(present));
                break;
            }
            // A data chunk of unknown length stores -1, which reads as a size above INT64_MAX and
            // ends the walk, so an info chunk behind it is not found. A seek past the end of the
            // file is caught by the next short header read.
            if (size > uint64_t(INT64_MAX) || util::seekDescriptor(fd(), int64_t(size), SEEK_CUR) < 0)
                break;
        }
    }
    util::seekDescriptor(fd(), saved, SEEK_SET);
    // The payload opens with a 32-bit entry count, so fewer than four bytes cannot be parsed.
    if (payload.size() > 3)
        m_tags = parseCAFInfo(payload);
}

void LibSndfileSource::readOggTags(bool opus)
{
    const int64_t saved = util::seekDescriptor(fd(), 0, SEEK_CUR);
    util::seekDescriptor(fd(), 0, SEEK_SET);
    try {
        TagLibX::FDIOStreamReader stream(fd());
        // Declared after stream so that it is destroyed first, as it reads through it. The comment
        // pointer belongs to this file object and is valid only while it lives.
        std::unique_ptr<TagLib::File> file;
        TagLib::Ogg::XiphComment* comment = nullptr;
        if (opus) {
            auto f = std::make_unique<TagLib::Ogg::Opus::File>(&stream, false);
            comment = f->tag();
            file = std::move(f);
        } else {
            auto f = std::make_unique<TagLib::Ogg::Vorbis::File>(&stream, false);
            comment = f->tag();
            file = std::move(f);
        }
        if (comment) {
            TagMap tags;
            // A repeated field adds a value, joined as every other reader joins them.
            for (const auto& field : comment->fieldListMap())
                for (const TagLib::String& value : field.second)
                    addTagValue(tags, field.first.to8Bit(), value.to8Bit(true));
            m_tags = normalizeTags(tags);
            // Runs after the assignment above, which replaces the whole map and would drop the
            // cover. With several front covers the last one wins.
            for (TagLib::FLAC::Picture* picture : comment->pictureList())
                if (picture->type() == TagLib::FLAC::Picture::FrontCover)
                    m_tags["COVER ART"].assign(picture->data().data(), picture->data().size());
        }
    } catch (...) {
        // The library continues from this offset, so it is restored on failure as well. The
        // rethrow makes the constructor decline the file.
        util::seekDescriptor(fd(), saved, SEEK_SET);
        throw;
    }
    util::seekDescriptor(fd(), saved, SEEK_SET);
}

uint64_t LibSndfileSource::getPosition()
{
    // A seek by zero frames from the current position reports the position without moving it.
    const sf_count_t pos = m_module.seek(m_sndfile.get(), 0, SEEK_CUR);
    if (pos == -1)
        throw std::runtime_error("sf_seek() failed");
    return uint64_t(pos);
}

// The buffer must hold nframes frames in the type m_reader delivers, not in the file's own width:
// 16-bit stereo arrives as 32-bit integers and takes 8 bytes per frame. An end of file or a
// negative result both come back as 0.
size_t LibSndfileSource::readSamples(void* buffer, size_t nframes)
{
    const sf_count_t n = (this->*m_reader)(buffer, sf_count_t(nframes));
    return n > 0 ? size_t(uint32_t(n)) : 0;
}

bool LibSndfileSource::isSeekable() { return win32::isDiskFile(fd()); }

// Counts in sample frames from the start of the audio, not in bytes.
void LibSndfileSource::seekTo(int64_t frame)
{
    if (m_module.seek(m_sndfile.get(), frame, SEEK_SET) == -1)
        throw std::runtime_error("sf_seek() failed");
}

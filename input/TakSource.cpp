/*
 * Decodes a TAK stream through a library loaded at run time and hands out signed PCM in 4-byte
 * containers. The constructor creates the decoder over the file's descriptor, takes the format
 * from the stream record and then reads the APE tag. Decoder and tag reader move the same
 * descriptor, so the tag pass puts back the position it found. The library reports damage through
 * a callback that only sets a flag; checkDamage follows the calls that create, query, seek and
 * read, and turns the flag into an exception.
 */
#include "input/TakSource.h"

#include "core/SampleUtils.h"
#include "core/StringUtils.h"
#include "core/TagLibStream.h"
#include "core/TagValues.h"
#include "core/TagVocabulary.h"
#include "core/Win32.h"

#include <taglib/apefile.h>
#include <taglib/apetag.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

// The library's stream over the input's descriptor (the user value).
namespace io {

int fdOf(void* user) { return int(reinterpret_cast<intptr_t>(user)); }

tak::Bool canRead(void*) { return 1; }
tak::Bool canWrite(void*) { return 0; }
tak::Bool canSeek(void* user) { return win32::isDiskFile(fdOf(user)); }

// Keeps reading until count bytes are in, since one readSome call may bring fewer. Asked for 100
// with 60 left, it stores 60 and succeeds; at the end it stores 0 and still succeeds. An error
// fails the call only when no byte came before it.
tak::Bool read(void* user, void* buffer, int32_t count, int32_t* read)
{
    int32_t total = 0;
    int64_t last = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (total < count) {
        last = util::readSome(fdOf(user), bytes + total, size_t(count - total));
        if (last <= 0)
            break;
        total += int32_t(last);
    }
    *read = total ? total : int32_t(last);
    return *read >= 0;
}

tak::Bool seek(void* user, int64_t position)
{
    return util::seekDescriptor(fdOf(user), position, SEEK_SET) == position;
}

tak::Bool getLength(void* user, int64_t* length)
{
    const int64_t size = util::fileLength(fdOf(user));
    if (size < 0)
        return 0;
    *length = size;
    return 1;
}

const tak::StreamIoInterface& table()
{
    // The null entries are Write, Flush and Truncate, in keeping with canWrite's 0. Static storage
    // keeps the table's address valid after the decoder has been created.
    static const tak::StreamIoInterface table{canRead, canWrite, canSeek,  read,     nullptr,
                                              nullptr, nullptr,  seek,     getLength};
    return table;
}

} // namespace io

bool equalsIgnoringCase(const std::string& a, const char* b)
{
    return util::asciiLower(a) == util::asciiLower(b);
}

} // namespace

TakSource::TakSource(const std::shared_ptr<FILE>& fp) : TakSource(fp, TakModule::instance()) {}

TakSource::TakSource(const std::shared_ptr<FILE>& fp, TakModule& module) : m_fp(fp), m_module(module)
{
    if (!m_module.loaded() || !m_module.compatible)
        throw std::runtime_error("TAK module not loaded");

    const tak::SSDOptions options{0x3FF, 0};
    void* fd = reinterpret_cast<void*>(intptr_t(util::fileDescriptor(m_fp.get())));
    tak::SeekableStreamDecoder ssd =
        m_module.SSD_Create_FromStream(&io::table(), fd, &options, staticDamageCallback, this);
    // The handle gets its owner before checkDamage can throw, so a decoder that reported damage
    // while being created is still destroyed.
    if (ssd)
        m_decoder = std::shared_ptr<void>(ssd, m_module.SSD_Destroy);
    checkDamage();
    if (!ssd)
        throw std::runtime_error("tak_SSD_Create_FromStream");

    tak::StreamInfo info;
    std::memset(&info, 0, sizeof info);
    if (m_module.SSD_GetStreamInfo_V22) {
        const tak::Result r = m_module.SSD_GetStreamInfo_V22(ssd, &info);
        checkDamage();
        if (r != 0)
            throw std::runtime_error("m_module.SSD_GetStreamInfo_V22(ssd, &info)");
    } else {
        tak::StreamInfo* p = &info;
        const tak::Result r = m_module.SSD_GetStreamInfo(ssd, p);
        checkDamage();
        if (r != 0)
            throw std::runtime_error("m_module.SSD_GetStreamInfo(ssd, p)");
    }
    // A record the stream cannot be read with would make every later read go wrong.
    if (info.channels <= 0 || info.blockSize <= 0 || info.blockSize % info.channels != 0 ||
        info.blockSize / info.channels > 4 || info.samples < 0)
        throw std::runtime_error("TAK: unsupported stream format");

    // The extension fields count only when the newer call filled them and extensionFlag is set;
    // otherwise sampleBits gives the depth.
    const bool extended = m_module.SSD_GetStreamInfo_V22 && info.extensionFlag;
    const uint32_t bits = uint32_t(extended ? info.validBitsPerSample : info.sampleBits);
    m_asbd.mSampleRate = info.sampleRate;
    m_asbd.mFormatID = kAudioFormatLinearPCM;
    // 12 is signed integer plus packed, for samples that fill the 4-byte container; 20 is signed
    // integer plus aligned high, for narrower ones.
    m_asbd.mFormatFlags = bits == 32 ? 12 : 20;
    // The size of a delivered frame, whereas m_block_size is that of a decoded one: 16-bit stereo
    // goes from 4 bytes to 8.
    m_asbd.mBytesPerPacket = m_asbd.mBytesPerFrame = 4 * uint32_t(info.channels);
    m_asbd.mFramesPerPacket = 1;
    m_asbd.mChannelsPerFrame = uint32_t(info.channels);
    m_asbd.mBitsPerChannel = bits;
    m_asbd.mReserved = 0;
    m_block_size = info.blockSize;
    m_length = uint64_t(info.samples);

    if (extended && info.speakerAssignmentFlag) {
        for (int8_t position : info.speakers) {
            if (position == 0)
                break;
            m_chanmap.push_back(uint32_t(int32_t(position)));
        }
    }
    readTags();
}

void TakSource::readTags()
{
    const int fd = util::fileDescriptor(m_fp.get());
    // The decoder already exists and reads through this descriptor, so its position is saved here
    // and put back at the end, even after a failed parse.
    const int64_t saved = util::seekDescriptor(fd, 0, SEEK_CUR);
    // Tags are an extra: a file whose tag cannot be read still decodes.
    try {
        util::seekDescriptor(fd, 0, SEEK_SET);
        TagLibX::FDIOStreamReader stream(fd);
        TagLib::APE::File file(&stream, false);
        if (TagLib::APE::Tag* tag = file.APETag()) {
            TagMap tags;
            std::string cover;
            for (const auto& entry : tag->itemListMap()) {
                const std::string key = entry.first.to8Bit();
                const TagLib::APE::Item& item = entry.second;
                if (item.type() == TagLib::APE::Item::Text) {
                    std::vector<std::string> values;
                    for (const TagLib::String& value : item.values())
                        values.push_back(util::wideToUtf8(value.toWString()));
                    tags[key] = joinTagValues(values);
                } else if (item.type() == TagLib::APE::Item::Binary &&
                           equalsIgnoringCase(key, "Cover Art (Front)")) {
                    // A file name, a NUL, then the image; without the NUL there is no image.
                    const TagLib::ByteVector data = item.binaryData();
                    const char* begin = data.data();
                    const char* end = begin + data.size();
                    if (const void* nul = std::memchr(begin, 0, data.size()))
                        cover.assign(static_cast<const char*>(nul) + 1, end);
                }
            }
            // This assignment replaces the whole map, so the cover has to be added after it.
            m_tags = normalizeTags(tags);
            if (!cover.empty())
                m_tags["COVER ART"] = cover;
        }
    } catch (...) {
    }
    if (saved >= 0)
        util::seekDescriptor(fd, saved, SEEK_SET);
}

void TakSource::staticDamageCallback(void* self, void*)
{
    // Called from inside the library: an exception must not travel through its frames, so the
    // damage is recorded and raised once the library call has returned.
    static_cast<TakSource*>(self)->m_damaged = true;
}

void TakSource::checkDamage()
{
    if (m_damaged) {
        // Cleared before the throw, so that one damaged frame does not make the next library call
        // fail as well.
        m_damaged = false;
        throw std::runtime_error("TAK: damaged frame found");
    }
}

uint64_t TakSource::getPosition()
{
    return uint64_t(m_module.SSD_GetReadPos(m_decoder.get()));
}

bool TakSource::isSeekable()
{
    return win32::isDiskFile(util::fileDescriptor(m_fp.get()));
}

void TakSource::seekTo(int64_t count)
{
    // Damage is looked at before the result code, so it is the error the caller sees when the
    // library reports both.
    const tak::Result r = m_module.SSD_Seek(m_decoder.get(), count);
    checkDamage();
    if (r != 0)
        throw std::runtime_error("m_module.SSD_Seek(m_decoder.get(), count)");
}

size_t TakSource::readSamples(void* buffer, size_t nframes)
{
    // Caps the request so that its size in bytes still fits an int32_t: with 4-byte frames the
    // limit is 536870911 frames.
    const int32_t nsamples = int32_t(std::min<size_t>(nframes, size_t(INT32_MAX / m_block_size)));
    const size_t need = size_t(nsamples) * size_t(m_block_size);
    // Room for at least one frame keeps &m_buffer[0] valid even when nframes is 0. The buffer only
    // grows and is reused by later calls.
    if (m_buffer.size() < std::max(need, size_t(m_block_size)))
        m_buffer.resize(std::max(need, size_t(m_block_size)));
    int32_t nread = 0;
    const tak::Result r = m_module.SSD_ReadAudio(m_decoder.get(), &m_buffer[0], nsamples, &nread);
    checkDamage();
    // A negative count is a failure too, and a count beyond the request would overrun the buffer.
    if (r != 0 || nread < 0 || nread > nsamples)
        throw std::runtime_error("m_module.SSD_ReadAudio(m_decoder.get(), &m_buffer[0], nsamples, &nread)");
    if (nread == 0)
        return 0;

    size_t nbytes = size_t(nread) * size_t(m_block_size);
    // The announced format is signed, so bytes centred on 0x80 have their top bit flipped: 0x80
    // becomes 0 and 0xFF becomes 127.
    if (m_asbd.mBitsPerChannel <= 8) {
        for (size_t i = 0; i < nbytes; ++i)
            m_buffer[i] ^= 0x80;
    }
    // Bytes per decoded sample, 4 / 2 = 2 for 16-bit stereo; the constructor has made sure that
    // the division is exact and gives at most 4.
    const unsigned width = unsigned(m_block_size / int32_t(m_asbd.mChannelsPerFrame));
    util::unpack(m_buffer.data(), buffer, &nbytes, width, 4);
    return size_t(nread);
}

#include "input/FLACSource.h"

#include "core/SampleUtils.h"
#include "core/StringUtils.h"
#include "core/TagValues.h"
#include "core/TagVocabulary.h"
#include "core/Win32.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace {

constexpr uint32_t fourcc(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
constexpr uint32_t kNativeFLAC = 0x664C6143; // "fLaC"
constexpr uint32_t kOggPage = 0x4F676753;    // "OggS"

FLACSource* self(void* client) { return static_cast<FLACSource*>(client); }

// The channel masks of the format's own assignment for 1 to 8 channels, which applies when the
// file names none: 3: L R C; 4: FL FR BL BR; 5: FL FR FC BL BR; 6: FL FR FC LFE BL BR;
// 7: FL FR FC LFE BC SL SR; 8: FL FR FC LFE BL BR SL SR.
constexpr uint32_t kFLACChannelMasks[8] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

} // namespace

ChannelLabels labelsFromChannelMask(uint32_t mask, size_t limit)
{
    ChannelLabels labels;
    for (unsigned i = 0; i < 32 && labels.size() < limit; ++i)
        if (mask & (1u << i))
            labels.push_back(i + 1);
    return labels;
}

FLACSource::FLACSource(const std::shared_ptr<FILE>& fp, const std::wstring& name)
    : m_damage(name, L"FLAC"), m_fp(fp), m_module(FLACModule::instance())
{
    if (!m_module.loaded())
        throw std::runtime_error("libFLAC not loaded");

    uint8_t head[33];
    if (util::readFully(fd(), head, sizeof head) != int64_t(sizeof head))
        throw std::runtime_error("Premature EOF");
    if (std::memcmp(head, "ID3", 3) == 0) {
        // One leading ID3v2 tag (its size is syncsafe, without the 10-byte header).
        uint32_t size = uint32_t(head[6] & 0x7F) << 21 | uint32_t(head[7] & 0x7F) << 14 |
                        uint32_t(head[8] & 0x7F) << 7 | uint32_t(head[9] & 0x7F);
        if (util::seekDescriptor(fd(), 10 + int64_t(size), SEEK_SET) < 0)
            util::throwCrtError("_lseeki64(fileno(m_fp.get()), 10 + size, SEEK_SET) < 0");
        if (util::readFully(fd(), head, sizeof head) != int64_t(sizeof head))
            throw std::runtime_error("Premature EOF");
    }
    const uint32_t fcc = fourcc(head);
    const bool ogg = fcc == kOggPage && std::memcmp(head + 28, "\x7F" "FLAC", 5) == 0;
    if (fcc != kNativeFLAC && !ogg)
        throw std::runtime_error("Not a FLAC file");

    // The library reads from the very start and passes over an ID3v2 tag itself.
    if (util::seekDescriptor(fd(), 0, SEEK_SET) < 0)
        util::throwCrtError("_lseeki64(fileno(m_fp.get()), 0, SEEK_SET) < 0");

    FLACModule& module = m_module;
    FLAC__StreamDecoder* decoder = m_module.stream_decoder_new();
    if (!decoder)
        throw std::runtime_error("m_module.stream_decoder_new()");
    m_decoder.reset(decoder, [&module](FLAC__StreamDecoder* d) {
        module.stream_decoder_finish(d);
        module.stream_decoder_delete(d);
    });

    if (!m_module.stream_decoder_set_metadata_respond(m_decoder.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT))
        throw std::runtime_error("m_module.stream_decoder_set_metadata_respond( m_decoder.get(), "
                                 "FLAC__METADATA_TYPE_VORBIS_COMMENT)");
    if (!m_module.stream_decoder_set_metadata_respond(m_decoder.get(), FLAC__METADATA_TYPE_PICTURE))
        throw std::runtime_error("m_module.stream_decoder_set_metadata_respond( m_decoder.get(), "
                                 "FLAC__METADATA_TYPE_PICTURE)");

    auto init = ogg ? m_module.stream_decoder_init_ogg_stream : m_module.stream_decoder_init_stream;
    if (init(m_decoder.get(), staticReadCallback, staticSeekCallback, staticTellCallback,
             staticLengthCallback, staticEofCallback, staticWriteCallback, staticMetadataCallback,
             staticErrorCallback, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw std::runtime_error(
            "(fcc == 'OggS' ? m_module.stream_decoder_init_ogg_stream : "
            "m_module.stream_decoder_init_stream) (m_decoder.get(), staticReadCallback, "
            "staticSeekCallback, staticTellCallback, staticLengthCallback, staticEofCallback, "
            "staticWriteCallback, staticMetadataCallback, staticErrorCallback, this) == "
            "FLAC__STREAM_DECODER_INIT_STATUS_OK");
    if (!m_module.stream_decoder_process_until_end_of_metadata(m_decoder.get()))
        throw std::runtime_error("m_module.stream_decoder_process_until_end_of_metadata( m_decoder.get())");
    if (m_error || m_asbd.mBitsPerChannel == 0)
        throw std::runtime_error("Sorry, unacceptable FLAC format");
    // Mono and stereo need no layout; more channels without a mask comment are in the order
    // the format assigns.
    if (m_chanmap.empty() && m_asbd.mChannelsPerFrame > 2)
        m_chanmap = labelsFromChannelMask(kFLACChannelMasks[m_asbd.mChannelsPerFrame - 1]);
    m_fifo.setChannels(m_asbd.mChannelsPerFrame);
    m_initialized = true;
}

FLACSource::~FLACSource()
{
    // The decoder goes first, while the file is still open.
    m_decoder.reset();
}

int FLACSource::fd() const { return util::fileDescriptor(m_fp.get()); }

bool FLACSource::isSeekable() { return win32::isDiskFile(fd()); }

size_t FLACSource::readSamples(void* buffer, size_t nframes)
{
    // A call of the library may consume a frame it cannot use (a damaged frame, resync) and
    // deliver nothing; keep decoding until audio arrives or the stream ends, so that such a
    // frame is not mistaken for the end.
    while (m_fifo.count() == 0) {
        const FLAC__StreamDecoderState state = m_module.stream_decoder_get_state(m_decoder.get());
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM) {
            const bool cut = m_length != kUnknownLength && m_position < m_length;
            if (cut)
                m_damage.noteCutOff(m_position, m_length);
            else if (m_damage_here)
                m_damage.noteDamage(m_frame_end);
            m_damage_here = false;
            m_damage.flush();
            return 0;
        }
        if (!m_module.stream_decoder_process_single(m_decoder.get()))
            throw std::runtime_error("m_module.stream_decoder_process_single(m_decoder.get())");
        if (m_fifo.count() == 0 &&
            m_module.stream_decoder_get_state(m_decoder.get()) > FLAC__STREAM_DECODER_END_OF_STREAM)
            throw std::runtime_error("m_module.stream_decoder_process_single(m_decoder.get())");
    }
    const uint32_t n = uint32_t(std::min<size_t>(nframes, m_fifo.count()));
    std::memcpy(buffer, m_fifo.readPointer(), size_t(n) * m_asbd.mBytesPerFrame);
    m_fifo.advanceRead(n);
    m_position += n;
    return n;
}

void FLACSource::seekTo(int64_t frame)
{
    if (uint64_t(frame) == m_position)
        return;
    m_fifo.clear();
    m_error = false;
    if (!m_module.stream_decoder_seek_absolute(m_decoder.get(), uint64_t(frame)))
        throw std::runtime_error("m_module.stream_decoder_seek_absolute(m_decoder.get(), count)");
    // Damage the seek passed over is not in what is delivered.
    m_damage_here = false;
    m_position = uint64_t(frame);
}

FLAC__StreamDecoderReadStatus FLACSource::staticReadCallback(const FLAC__StreamDecoder*, FLAC__byte* buffer,
                                                             size_t* bytes, void* client)
{
    FLACSource* s = self(client);
    if (*bytes == 0) {
        s->m_eof = true;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const int64_t n = util::readFully(s->fd(), buffer, *bytes);
    if (n <= 0) {
        s->m_eof = true;
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    *bytes = size_t(n);
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus FLACSource::staticSeekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                             void* client)
{
    FLACSource* s = self(client);
    s->m_eof = false;
    const int64_t pos = util::seekDescriptor(s->fd(), int64_t(offset), SEEK_SET);
    return pos >= 0 && uint64_t(pos) == offset ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                               : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus FLACSource::staticTellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                             void* client)
{
    const int64_t pos = util::seekDescriptor(self(client)->fd(), 0, SEEK_CUR);
    if (pos < 0)
        return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = uint64_t(pos);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FLACSource::staticLengthCallback(const FLAC__StreamDecoder*,
                                                                 FLAC__uint64* length, void* client)
{
    const int64_t size = util::fileLength(self(client)->fd());
    if (size < 0)
        return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    *length = uint64_t(size);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FLACSource::staticEofCallback(const FLAC__StreamDecoder*, void* client)
{
    return self(client)->m_eof;
}

FLAC__StreamDecoderWriteStatus FLACSource::staticWriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                               const FLAC__int32* const buffer[], void* client)
{
    try {
        return self(client)->writeCallback(frame, buffer);
    } catch (...) {
        // Nothing may unwind through the library's frames.
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
}

FLAC__StreamDecoderWriteStatus FLACSource::writeCallback(const FLAC__Frame* frame, const FLAC__int32* const buffer[])
{
    const FLAC__FrameHeader& h = frame->header;
    if (h.channels != m_asbd.mChannelsPerFrame || h.sample_rate != m_asbd.mSampleRate ||
        h.bits_per_sample != m_asbd.mBitsPerChannel)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const unsigned channels = h.channels, shift = 32 - h.bits_per_sample;
    m_fifo.reserve(h.blocksize);
    int32_t* out = m_fifo.writePointer();
    for (unsigned i = 0; i < h.blocksize; ++i)
        for (unsigned c = 0; c < channels; ++c)
            *out++ = int32_t(uint32_t(buffer[c][i]) << shift);
    m_fifo.advanceWrite(h.blocksize);
    if (m_damage_here)
        m_damage.noteDamage(m_frame_end);
    m_damage_here = false;
    m_frame_end = (h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER ? h.number.sample_number
                                                                           : m_frame_end) + h.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FLACSource::staticMetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
{
    try {
        self(client)->metadataCallback(block);
    } catch (...) {
        self(client)->m_error = true;
    }
}

void FLACSource::metadataCallback(const FLAC__StreamMetadata* block)
{
    if (m_initialized)
        return;
    switch (block->type) {
    case FLAC__METADATA_TYPE_STREAMINFO:
        handleStreamInfo(block->data.stream_info);
        break;
    case FLAC__METADATA_TYPE_VORBIS_COMMENT:
        handleVorbisComment(block->data.vorbis_comment);
        break;
    case FLAC__METADATA_TYPE_PICTURE: {
        const FLAC__StreamMetadata_Picture& picture = block->data.picture;
        if (picture.type == FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER)
            m_tags["COVER ART"].assign(reinterpret_cast<const char*>(picture.data), picture.data_length);
        break;
    }
    default:
        break;
    }
}

void FLACSource::handleStreamInfo(const FLAC__StreamMetadata_StreamInfo& info)
{
    if (info.sample_rate == 0 || info.channels < 1 || info.channels > 8 || info.bits_per_sample < 8 ||
        info.bits_per_sample > 32) {
        m_error = true;
        return;
    }
    // A stream that does not record its total has no known length (not an empty one).
    m_length = info.total_samples ? info.total_samples : kUnknownLength;
    m_asbd = util::pipelineFormat(info.sample_rate, info.channels, info.bits_per_sample, false);
}

void FLACSource::handleVorbisComment(const FLAC__StreamMetadata_VorbisComment& comment)
{
    TagMap tags = m_tags;
    for (FLAC__uint32 i = 0; i < comment.num_comments; ++i) {
        const FLAC__StreamMetadata_VorbisComment_Entry& entry = comment.comments[i];
        // An empty comment may come without a buffer.
        if (!entry.entry || entry.length == 0)
            continue;
        // The entry up to its first NUL, as the library keeps it terminated.
        const std::string text(reinterpret_cast<const char*>(entry.entry),
                               strnlen(reinterpret_cast<const char*>(entry.entry), entry.length));
        const size_t eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = text.substr(0, eq), value = text.substr(eq + 1);
        if (strcasecmp(name.c_str(), "waveformatextensible_channel_mask") == 0) {
            int mask = 0;
            if (std::sscanf(value.c_str(), "%i", &mask) == 1)
                m_chanmap = labelsFromChannelMask(uint32_t(mask));
            continue;
        }
        // Field names compare without regard to case; a repeated field adds a value.
        addTagValue(tags, util::asciiUpper(name), value);
    }
    m_tags = normalizeTags(tags);
}

void FLACSource::staticErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
{
    FLACSource* s = self(client);
    // While the metadata is read, an error refuses the file; in the audio, the library skips
    // the damage (or silences a frame that fails its check) and goes on.
    if (!s->m_initialized) {
        s->m_error = true;
        return;
    }
    s->m_damage_here = true;
}

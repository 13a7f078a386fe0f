#include "input/FLACPacketDecoder.h"

#include "core/SampleUtils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

FLAC__StreamDecoderSeekStatus noSeek(const FLAC__StreamDecoder*, FLAC__uint64, void*)
{
    return FLAC__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
}
FLAC__StreamDecoderTellStatus noTell(const FLAC__StreamDecoder*, FLAC__uint64*, void*)
{
    return FLAC__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
}
FLAC__StreamDecoderLengthStatus noLength(const FLAC__StreamDecoder*, FLAC__uint64*, void*)
{
    return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
}
FLAC__bool neverEof(const FLAC__StreamDecoder*, void*) { return false; }

} // namespace

FLACPacketDecoder::FLACPacketDecoder(IPacketFeeder* feeder)
    : m_feeder(feeder), m_module(FLACModule::instance())
{
    if (!m_module.loaded())
        throw std::runtime_error("libFLAC not loaded");
    FLACModule& module = m_module;
    FLAC__StreamDecoder* decoder = m_module.stream_decoder_new();
    if (!decoder)
        throw std::runtime_error("m_module.stream_decoder_new()");
    m_decoder.reset(decoder, [&module](FLAC__StreamDecoder* d) {
        module.stream_decoder_finish(d);
        module.stream_decoder_delete(d);
    });
    const FLAC__StreamDecoderInitStatus st =
        m_module.stream_decoder_init_stream(m_decoder.get(), staticReadCallback, noSeek, noTell, noLength, neverEof,
                                            staticWriteCallback, staticMetadataCallback, staticErrorCallback, this);
    if (st != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw std::runtime_error("st == FLAC__STREAM_DECODER_INIT_STATUS_OK");
}

FLACPacketDecoder::~FLACPacketDecoder()
{
    m_decoder.reset();
}

void FLACPacketDecoder::appendBytes(const uint8_t* data, size_t size)
{
    m_bytes.reserve(uint32_t(size));
    std::memcpy(m_bytes.writePointer(), data, size);
    m_bytes.advanceWrite(uint32_t(size));
}

void FLACPacketDecoder::reset()
{
    if (!m_module.stream_decoder_reset(m_decoder.get()))
        throw std::runtime_error("m_module.stream_decoder_reset(m_decoder.get())");
    // A reset decoder starts over at the stream head: without STREAMINFO again it would refuse
    // every later frame. Bytes and frames of before the reset are stale.
    m_bytes.clear();
    m_fifo.clear();
    m_damage_here = false;
    if (!m_metadata.empty()) {
        appendBytes(m_metadata.data(), m_metadata.size());
        if (!m_module.stream_decoder_process_until_end_of_metadata(m_decoder.get()))
            throw std::runtime_error("st");
    }
}

void FLACPacketDecoder::setMagicCookie(const std::vector<uint8_t>& cookie)
{
    m_metadata.assign({'f', 'L', 'a', 'C'});
    m_metadata.insert(m_metadata.end(), cookie.begin(), cookie.end());
    appendBytes(m_metadata.data(), m_metadata.size());
    if (!m_module.stream_decoder_process_until_end_of_metadata(m_decoder.get()))
        throw std::runtime_error("st");
    // Without a usable STREAMINFO there is no format to decode to.
    if (m_asbd.mChannelsPerFrame == 0 || m_asbd.mSampleRate <= 0)
        throw std::runtime_error("st");
}

size_t FLACPacketDecoder::decode(void* buffer, size_t nframes)
{
    // A damaged packet may give no frame. With a fixed block size it becomes silence of its
    // length, keeping the track's timeline; else the next packets are fed until one gives
    // frames, as nothing but the end of the stream may come out as no frames.
    do {
        if (!m_feeder->feedPacket(&m_packet))
            break;
        // Resyncing after damage, the library ran out of the bytes fed so far and took that for
        // the end of the stream: it looks for the next frame in the packets that follow.
        if (m_module.stream_decoder_flush &&
            m_module.stream_decoder_get_state(m_decoder.get()) == FLAC__STREAM_DECODER_END_OF_STREAM)
            m_module.stream_decoder_flush(m_decoder.get());
        appendBytes(m_packet.data(), m_packet.size());
        if (!m_module.stream_decoder_process_single(m_decoder.get()))
            throw std::runtime_error("m_module.stream_decoder_process_single(m_decoder.get())");
        if (m_fifo.count() == 0 && m_damage_here && m_input_desc.mFramesPerPacket) {
            const uint32_t frames = m_input_desc.mFramesPerPacket;
            m_fifo.reserve(frames);
            std::fill_n(m_fifo.writePointer(), size_t(frames) * m_asbd.mChannelsPerFrame, 0);
            m_fifo.advanceWrite(frames);
        }
    } while (m_fifo.count() == 0 && m_damage_here);
    if (m_asbd.mBytesPerFrame == 0)
        return 0;
    const uint32_t n = uint32_t(std::min<size_t>(nframes, m_fifo.count()));
    if (n > 0) {
        std::memcpy(buffer, m_fifo.readPointer(), size_t(n) * m_asbd.mBytesPerFrame);
        m_fifo.advanceRead(n);
    }
    return n;
}

FLAC__StreamDecoderReadStatus FLACPacketDecoder::staticReadCallback(const FLAC__StreamDecoder*, FLAC__byte* buffer,
                                                                    size_t* bytes, void* client)
{
    auto* self = static_cast<FLACPacketDecoder*>(client);
    const size_t n = std::min<size_t>(*bytes, self->m_bytes.count());
    std::memcpy(buffer, self->m_bytes.readPointer(), n);
    self->m_bytes.advanceRead(uint32_t(n));
    *bytes = n;
    return n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus FLACPacketDecoder::staticWriteCallback(const FLAC__StreamDecoder*,
                                                                      const FLAC__Frame* frame,
                                                                      const FLAC__int32* const buffer[], void* client)
{
    try {
        return static_cast<FLACPacketDecoder*>(client)->writeCallback(frame, buffer);
    } catch (...) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
}

FLAC__StreamDecoderWriteStatus FLACPacketDecoder::writeCallback(const FLAC__Frame* frame,
                                                                const FLAC__int32* const buffer[])
{
    const FLAC__FrameHeader& h = frame->header;
    if (h.channels != m_asbd.mChannelsPerFrame || h.sample_rate != m_asbd.mSampleRate ||
        h.bits_per_sample != m_asbd.mBitsPerChannel)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const unsigned shift = 32 - h.bits_per_sample;
    m_fifo.reserve(h.blocksize);
    int32_t* out = m_fifo.writePointer();
    for (unsigned i = 0; i < h.blocksize; ++i)
        for (unsigned c = 0; c < h.channels; ++c)
            *out++ = int32_t(uint32_t(buffer[c][i]) << shift);
    m_fifo.advanceWrite(h.blocksize);
    m_damage_here = false;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FLACPacketDecoder::staticErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
{
    // The library skips the damage, or decodes a frame failing its check as silence, and goes on.
    auto* self = static_cast<FLACPacketDecoder*>(client);
    if (!self->m_damage_here)
        ++self->m_damaged;
    self->m_damage_here = true;
}

void FLACPacketDecoder::staticMetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block,
                                               void* client)
{
    if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    auto* self = static_cast<FLACPacketDecoder*>(client);
    const FLAC__StreamMetadata_StreamInfo& info = block->data.stream_info;
    // The library itself refuses streams outside its limits; a zero rate or depth never
    // reaches the pipeline.
    if (info.sample_rate == 0 || info.channels == 0 || info.bits_per_sample < 4 || info.bits_per_sample > 32)
        return;
    self->m_input_desc = {};
    self->m_input_desc.mSampleRate = info.sample_rate;
    self->m_input_desc.mFormatID = 0x664C6143; // 'fLaC'
    self->m_input_desc.mFramesPerPacket = info.min_blocksize == info.max_blocksize ? info.max_blocksize : 0;
    self->m_input_desc.mChannelsPerFrame = info.channels;
    self->m_asbd = util::pipelineFormat(info.sample_rate, info.channels, info.bits_per_sample, false);
    self->m_fifo.setChannels(info.channels);
}

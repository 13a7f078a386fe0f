#include "input/FLACPacketDecoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

FLAC__StreamDecoderSeekStatus unsupportedSeek(const FLAC__StreamDecoder*, FLAC__uint64, void*)
{
    return FLAC__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
}
FLAC__StreamDecoderTellStatus unsupportedTell(const FLAC__StreamDecoder*, FLAC__uint64*, void*)
{
    return FLAC__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
}
FLAC__StreamDecoderLengthStatus unsupportedLength(const FLAC__StreamDecoder*, FLAC__uint64*, void*)
{
    return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
}
FLAC__bool neverAtEnd(const FLAC__StreamDecoder*, void*) { return false; }

constexpr uint32_t kFormatFLAC = 0x664C6143; // 'fLaC'
constexpr uint32_t kFormatLPCM = 0x6C70636D; // 'lpcm'

} // namespace

FLACPacketDecoder::FLACPacketDecoder(IPacketFeeder* feeder)
    : m_feeder(feeder), m_module(FLACModule::instance())
{
    if (!m_module.loaded())
        throw std::runtime_error("libFLAC not loaded");
    FLACModule* module = &m_module;
    m_decoder.reset(m_module.stream_decoder_new(), [module](FLAC__StreamDecoder* d) {
        if (d) {
            module->stream_decoder_finish(d);
            module->stream_decoder_delete(d);
        }
    });
    if (!m_decoder)
        throw std::bad_alloc();
    FLAC__StreamDecoderInitStatus st = m_module.stream_decoder_init_stream(
        m_decoder.get(), staticReadCallback, unsupportedSeek, unsupportedTell, unsupportedLength, neverAtEnd,
        staticWriteCallback, staticMetadataCallback, staticErrorCallback, this);
    if (st != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw std::runtime_error("st == FLAC__STREAM_DECODER_INIT_STATUS_OK");
}

void FLACPacketDecoder::reset()
{
    if (!m_module.stream_decoder_reset(m_decoder.get()))
        throw std::runtime_error("m_module.stream_decoder_reset(m_decoder.get())");
    // Bytes and frames from before the reset belong to another place in the stream. The
    // library finds the next frame's sync code on its own; the metadata is not needed again.
    m_bytes.clear();
    m_fifo.clear();
}

void FLACPacketDecoder::setMagicCookie(const std::vector<uint8_t>& cookie)
{
    m_bytes.reserve(uint32_t(cookie.size() + 4));
    std::memcpy(m_bytes.writePointer(), "fLaC", 4);
    if (!cookie.empty())
        std::memcpy(m_bytes.writePointer() + 4, cookie.data(), cookie.size());
    m_bytes.advanceWrite(uint32_t(cookie.size() + 4));
    if (!m_module.stream_decoder_process_until_end_of_metadata(m_decoder.get()))
        throw std::runtime_error("st");
    // Without a usable STREAMINFO there is no format to decode to.
    if (m_asbd.mChannelsPerFrame == 0 || m_asbd.mSampleRate <= 0)
        throw std::runtime_error("st");
}

size_t FLACPacketDecoder::decode(void* buffer, size_t nframes)
{
    if (m_feeder->feedPacket(&m_packet)) {
        m_bytes.put(m_packet.data(), uint32_t(m_packet.size()));
        if (!m_module.stream_decoder_process_single(m_decoder.get()))
            throw std::runtime_error("m_module.stream_decoder_process_single(m_decoder.get())");
    }
    const uint32_t n = uint32_t(std::min<size_t>(nframes, m_fifo.count()));
    if (n > 0) {
        std::memcpy(buffer, m_fifo.readPointer(), size_t(n) * m_asbd.mBytesPerFrame);
        m_fifo.advanceRead(n);
    }
    return n;
}

FLAC__StreamDecoderReadStatus FLACPacketDecoder::staticReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                                    size_t* bytes, void* client)
{
    auto* self = static_cast<FLACPacketDecoder*>(client);
    const uint32_t n = uint32_t(std::min<size_t>(*bytes, self->m_bytes.count()));
    std::memcpy(buffer, self->m_bytes.readPointer(), n);
    self->m_bytes.advanceRead(n);
    *bytes = n;
    return n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus FLACPacketDecoder::staticWriteCallback(const FLAC__StreamDecoder*,
                                                                      const FLAC__Frame* frame,
                                                                      const FLAC__int32* const buffer[], void* client)
{
    auto* self = static_cast<FLACPacketDecoder*>(client);
    const FLAC__FrameHeader& h = frame->header;
    if (h.channels != self->m_asbd.mChannelsPerFrame || double(h.sample_rate) != self->m_asbd.mSampleRate ||
        h.bits_per_sample != self->m_asbd.mBitsPerChannel || h.bits_per_sample == 0 || h.bits_per_sample > 32)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const unsigned shift = 32 - h.bits_per_sample;
    self->m_fifo.reserve(h.blocksize);
    int32_t* out = self->m_fifo.writePointer();
    for (unsigned i = 0; i < h.blocksize; i++)
        for (unsigned ch = 0; ch < h.channels; ch++)
            *out++ = int32_t(uint32_t(buffer[ch][i]) << shift);
    self->m_fifo.advanceWrite(h.blocksize);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FLACPacketDecoder::staticMetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                                               void* client)
{
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    auto* self = static_cast<FLACPacketDecoder*>(client);
    const FLAC__StreamMetadata_StreamInfo& si = metadata->data.stream_info;

    self->m_input_desc = {};
    self->m_input_desc.mSampleRate = si.sample_rate;
    self->m_input_desc.mFormatID = kFormatFLAC;
    self->m_input_desc.mFramesPerPacket = si.min_blocksize == si.max_blocksize ? si.min_blocksize : 0;
    self->m_input_desc.mChannelsPerFrame = si.channels;

    AudioStreamBasicDescription& out = self->m_asbd;
    out = {};
    out.mSampleRate = si.sample_rate;
    out.mFormatID = kFormatLPCM;
    out.mFormatFlags = si.bits_per_sample == 32 ? 12 : 20;
    out.mBytesPerPacket = 4 * si.channels;
    out.mFramesPerPacket = 1;
    out.mBytesPerFrame = 4 * si.channels;
    out.mChannelsPerFrame = si.channels;
    out.mBitsPerChannel = si.bits_per_sample;
    self->m_fifo.setChannels(si.channels);
}

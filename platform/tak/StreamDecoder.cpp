#include "platform/tak/StreamDecoder.h"

#include "platform/tak/PcmPacking.h"
#include "platform/tak/SpeakerPositions.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

namespace takdeco {

namespace {

constexpr int kMaxChannels = 16;

// The frame number of a packet that starts with a frame header: a 16-bit sync word, three
// flag bits, then 21 bits of frame number, least significant bits first.
int64_t frameNumberOf(const AVPacket& packet)
{
    if (packet.size < 5 || packet.data[0] != 0xFF || packet.data[1] != 0xA0)
        return -1;
    const uint32_t bits = uint32_t(packet.data[2]) | uint32_t(packet.data[3]) << 8 | uint32_t(packet.data[4]) << 16;
    return int64_t((bits >> 3) & 0x1FFFFF);
}

// Process-wide settings of the codec libraries, which only this library uses in the program.
// They write diagnostics of damaged input to standard error, where the damage callback is how
// this library reports them. And a damaged length field makes the demuxer allocate what it
// claims before finding the data missing; no TAK frame, metadata block or tag comes near the cap.
void configureCodecLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(size_t(64) << 20);
    });
}

} // namespace

StreamDecoder::StreamDecoder(const tak::StreamIoInterface* io, void* user, tak::DamageCallback damage,
                             void* damageUser)
    : m_stream(io, user), m_damage(damage), m_damageUser(damageUser)
{
}

StreamDecoder::~StreamDecoder()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
}

std::unique_ptr<StreamDecoder> StreamDecoder::open(const tak::StreamIoInterface* io, void* user,
                                                   tak::DamageCallback damage, void* damageUser)
{
    configureCodecLibraries();
    std::unique_ptr<StreamDecoder> decoder(new StreamDecoder(io, user, damage, damageUser));
    if (!decoder->start())
        return nullptr;
    return decoder;
}

bool StreamDecoder::start()
{
    AVIOContext* pb = m_stream.context();
    if (!pb)
        return false;
    // Only a stream that the demuxers' own probe takes for TAK is one.
    const AVInputFormat* probed = nullptr;
    if (av_probe_input_buffer2(pb, &probed, "", nullptr, 0, 0) < 0 || !probed || std::strcmp(probed->name, "tak") != 0)
        return false;
    m_format = avformat_alloc_context();
    if (!m_format)
        return false;
    m_format->pb = pb;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&m_format, nullptr, probed, nullptr) < 0)
        return false; // the context is freed and m_format null again

    m_streamIndex = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_streamIndex < 0)
        return false;
    const AVStream* stream = m_format->streams[m_streamIndex];
    const AVCodecParameters* par = stream->codecpar;
    m_sampleRate = par->sample_rate;
    m_channels = par->ch_layout.nb_channels;
    m_bits = par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : par->bits_per_coded_sample;
    if (par->codec_id != AV_CODEC_ID_TAK || m_sampleRate <= 0 || m_channels <= 0 || m_channels > kMaxChannels ||
        m_bits <= 0 || m_bits > 32 || stream->duration == AV_NOPTS_VALUE || stream->duration < 0)
        return false;
    m_samples = av_rescale_q(stream->duration, stream->time_base, AVRational{1, m_sampleRate});

    m_speakers = speakerPositions(par->ch_layout, m_channels);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_TAK);
    if (!codec || !(m_codec = avcodec_alloc_context3(codec)) || avcodec_parameters_to_context(m_codec, par) < 0)
        return false;
    m_codec->thread_count = 1; // frames are decoded one at a time, in the caller's thread
    // A frame failing its checksum is damage: the decoder reports it instead of passing it on.
    m_codec->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    if (avcodec_open2(m_codec, codec, nullptr) < 0 || !(m_packet = av_packet_alloc()) || !(m_frame = av_frame_alloc()))
        return false;

    // The first frame gives the sample format and the frame length that positions are counted in.
    if (!fetchPacket())
        return false;
    const int64_t offset = m_packet->pos;
    if (m_packetFrame != 0 || (m_packet->flags & AV_PKT_FLAG_CORRUPT) || !decodePacket()) {
        reportDamage();
        return false;
    }
    m_frameSize = m_pcmSamples;
    remember(0, offset);
    m_pcmFrame = 0;
    m_nextFrame = 1;
    return true;
}

void StreamDecoder::streamInfo(tak::StreamInfo& info, bool withExtension) const
{
    info.samples = m_samples;
    info.sampleRate = m_sampleRate;
    info.sampleBits = m_bits;
    info.channels = m_channels;
    info.blockSize = m_channels * m_sampleBytes;
    if (!withExtension)
        return;
    info.extensionFlag = 1;
    info.validBitsPerSample = m_bits;
    info.speakerAssignmentFlag = m_speakers.empty() ? 0 : 1;
    std::fill(std::begin(info.speakers), std::end(info.speakers), int8_t(0));
    std::copy(m_speakers.begin(), m_speakers.end(), info.speakers);
}

bool StreamDecoder::fetchPacket()
{
    av_packet_unref(m_packet);
    m_havePacket = false;
    while (av_read_frame(m_format, m_packet) >= 0) {
        if (m_packet->stream_index == m_streamIndex) {
            m_packetFrame = frameNumberOf(*m_packet);
            m_havePacket = true;
            return true;
        }
        av_packet_unref(m_packet);
    }
    return false;
}

bool StreamDecoder::decodePacket()
{
    m_havePacket = false;
    const int sent = avcodec_send_packet(m_codec, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0 || avcodec_receive_frame(m_codec, m_frame) < 0)
        return false;
    const int count = m_frame->nb_samples;
    // Every frame must have the first one's layout, and none is longer than the first.
    const bool fits = m_frame->ch_layout.nb_channels == m_channels && count > 0 &&
                      (m_sampleFormat < 0 || (m_frame->format == m_sampleFormat && count <= m_frameSize));
    if (fits) {
        if (m_sampleFormat < 0) {
            m_sampleFormat = m_frame->format;
            m_sampleBytes = outputSampleBytes(AVSampleFormat(m_sampleFormat), m_bits);
        }
        if (m_sampleBytes > 0) {
            m_pcm.resize(size_t(count) * size_t(m_channels) * size_t(m_sampleBytes));
            packFrame(*m_frame, m_channels, m_sampleBytes, m_pcm.data());
        }
    }
    av_frame_unref(m_frame);
    if (!fits || m_sampleBytes == 0)
        return false;
    m_pcmSamples = count;
    m_pcmOffset = 0;
    return true;
}

void StreamDecoder::remember(int64_t frame, int64_t offset)
{
    if (offset >= 0 && (m_frameOffsets.empty() || frame > m_frameOffsets.back().first))
        m_frameOffsets.emplace_back(frame, offset);
}

void StreamDecoder::reportDamage()
{
    if (m_damage)
        m_damage(m_damageUser, nullptr);
}

bool StreamDecoder::nextFrame()
{
    for (;;) {
        if (!m_havePacket && !fetchPacket()) {
            noteEnd();
            return false;
        }
        const int64_t frame = m_packetFrame;
        const int64_t offset = m_packet->pos;
        if (frame < m_nextFrame || (m_packet->flags & AV_PKT_FLAG_CORRUPT)) {
            // No frame header, a frame from before the position, or a frame that the demuxer
            // found cut short or failing its checksum.
            av_packet_unref(m_packet);
            m_havePacket = false;
            reportDamage();
            continue;
        }
        if (frame > m_nextFrame)
            reportDamage(); // frames missing in between
        m_nextFrame = frame + 1;
        if (!decodePacket()) {
            reportDamage();
            continue;
        }
        remember(frame, offset);
        m_pcmFrame = frame;
        m_position = frame * m_frameSize;
        return true;
    }
}

void StreamDecoder::noteEnd()
{
    if (m_atEnd)
        return;
    m_atEnd = true;
    m_pcmOffset = m_pcmSamples = 0;
    if (m_position < m_samples && !m_stream.failed())
        reportDamage();
}

int32_t StreamDecoder::read(uint8_t* out, int32_t count)
{
    const size_t blockSize = size_t(m_channels) * size_t(m_sampleBytes);
    int32_t delivered = 0;
    while (delivered < count && !m_stream.failed()) {
        if (m_pcmOffset >= m_pcmSamples && (m_atEnd || !nextFrame()))
            break;
        const int32_t n = std::min(count - delivered, m_pcmSamples - m_pcmOffset);
        std::memcpy(out + size_t(delivered) * blockSize, m_pcm.data() + size_t(m_pcmOffset) * blockSize,
                    size_t(n) * blockSize);
        m_pcmOffset += n;
        delivered += n;
        m_position += n;
    }
    return m_stream.failed() ? -1 : delivered;
}

int64_t StreamDecoder::position() const { return m_position; }

bool StreamDecoder::seek(int64_t sample)
{
    if (sample < 0 || sample > m_samples || m_stream.failed())
        return false;
    const int64_t frame = sample / m_frameSize;
    if (frame != m_pcmFrame || m_atEnd) {
        // The last frame before the target whose offset is known; going there beats reading on
        // when the target lies behind the reading point or that frame lies beyond it.
        auto known = std::upper_bound(m_frameOffsets.begin(), m_frameOffsets.end(), frame,
                                      [](int64_t f, const std::pair<int64_t, int64_t>& e) { return f < e.first; });
        if (known != m_frameOffsets.begin()) {
            --known;
            if (frame < m_nextFrame || known->first >= m_nextFrame || m_atEnd) {
                if (av_seek_frame(m_format, -1, known->second, AVSEEK_FLAG_BYTE) < 0)
                    return false;
                avcodec_flush_buffers(m_codec);
                av_packet_unref(m_packet);
                m_havePacket = false;
                m_atEnd = false;
                m_nextFrame = known->first;
            }
        }
        // Frames before the target are passed over undecoded.
        m_pcmFrame = -1;
        m_pcmOffset = m_pcmSamples = 0;
        for (;;) {
            if (!m_havePacket && !fetchPacket()) {
                if (sample != m_samples)
                    return false;
                // Positioned at the end: reads deliver nothing.
                m_atEnd = true;
                m_position = sample;
                return !m_stream.failed();
            }
            if (m_packetFrame >= frame)
                break;
            if (m_packetFrame < 0) {
                reportDamage(); // data without a frame header
            } else if (m_packetFrame == m_nextFrame) {
                remember(m_packetFrame, m_packet->pos);
                ++m_nextFrame;
            }
            av_packet_unref(m_packet);
            m_havePacket = false;
        }
        m_nextFrame = frame;
        if (!nextFrame()) {
            m_position = sample;
            return sample == m_samples && !m_stream.failed();
        }
    }
    // The target frame, or the first one after it that could be decoded.
    const int64_t start = m_pcmFrame * m_frameSize;
    m_pcmOffset = int32_t(std::clamp<int64_t>(sample - start, 0, m_pcmSamples));
    m_position = start + m_pcmOffset;
    return true;
}

} // namespace takdeco

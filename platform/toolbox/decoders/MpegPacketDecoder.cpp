#include "platform/toolbox/decoders/MpegPacketDecoder.h"

#include <mpg123.h>

#include <algorithm>
#include <mutex>

namespace toolbox::decoders {

bool parseMpegFrameHeader(const uint8_t* d, uint32_t size, MpegFrameHeader* h)
{
    static const unsigned kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    static const unsigned kBitRates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    if (!d || size < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0)
        return false;
    const unsigned version = (d[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layerBits = (d[1] >> 1) & 3;  // 3: I, 2: II, 1: III
    const unsigned bitRateIndex = d[2] >> 4, rateIndex = (d[2] >> 2) & 3, padding = (d[2] >> 1) & 1;
    if (version == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
        return false;
    const bool mpeg1 = version == 3;
    const unsigned layer = 4 - layerBits;
    h->layer = layer;
    h->sampleRate = kRates[mpeg1 ? 0 : version == 2 ? 1 : 2][rateIndex];
    h->channels = (d[3] >> 6) == 3 ? 1 : 2;
    const unsigned kbps = kBitRates[mpeg1 ? 0 : 1][layer - 1][bitRateIndex];
    if (layer == 1) {
        h->samples = 384;
        h->bytes = (12 * kbps * 1000 / h->sampleRate + padding) * 4;
    } else if (layer == 2 || mpeg1) {
        h->samples = 1152;
        h->bytes = 144 * kbps * 1000 / h->sampleRate + padding;
    } else {
        h->samples = 576;
        h->bytes = 72 * kbps * 1000 / h->sampleRate + padding;
    }
    return true;
}

MpegPacketDecoder::MpegPacketDecoder(unsigned channels, long sampleRate, unsigned framesPerPacket)
    : m_channels(channels), m_rate(sampleRate), m_framesPerPacket(framesPerPacket ? framesPerPacket : 1152)
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    m_buffer.resize(size_t(1152) * 2 * 4);
    open();
}

MpegPacketDecoder::~MpegPacketDecoder()
{
    if (m_handle)
        mpg123_delete(m_handle);
}

void MpegPacketDecoder::open()
{
    if (m_handle)
        mpg123_delete(m_handle);
    m_segments.clear();
    m_layer = 0;
    int err = 0;
    m_handle = mpg123_new(nullptr, &err);
    if (!m_handle)
        return;
    // Frames come from a container: no info frames, no gapless trimming, no chatter.
    mpg123_param(m_handle, MPG123_FLAGS,
                 MPG123_QUIET | MPG123_IGNORE_INFOFRAME | (m_channels == 2 ? MPG123_FORCE_STEREO : MPG123_MONO_MIX), 0);
    mpg123_format_none(m_handle);
    mpg123_format(m_handle, m_rate, m_channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open_feed(m_handle) != MPG123_OK) {
        mpg123_delete(m_handle);
        m_handle = nullptr;
    }
}

void MpegPacketDecoder::reset() { open(); }

void MpegPacketDecoder::emitSilentSegments(std::vector<float>& out)
{
    while (!m_segments.empty() && m_segments.front().silent) {
        out.resize(out.size() + size_t(m_segments.front().frames) * m_channels, 0.0f);
        m_segments.pop_front();
    }
}

void MpegPacketDecoder::drain(std::vector<float>& out)
{
    for (;;) {
        size_t done = 0;
        const int r = mpg123_decode(m_handle, nullptr, 0, reinterpret_cast<unsigned char*>(m_buffer.data()),
                                    m_buffer.size() * sizeof(float), &done);
        size_t frames = done / (sizeof(float) * m_channels);
        const float* src = m_buffer.data();
        // The output belongs to the fed packets in order; anything beyond them is dropped.
        while (frames > 0) {
            emitSilentSegments(out);
            if (m_segments.empty())
                break;
            Segment& s = m_segments.front();
            const size_t n = std::min<size_t>(frames, s.frames - s.delivered);
            out.insert(out.end(), src, src + n * m_channels);
            src += n * m_channels;
            frames -= n;
            s.delivered += uint32_t(n);
            if (s.delivered == s.frames)
                m_segments.pop_front();
        }
        if (r == MPG123_NEW_FORMAT)
            continue;
        if (r != MPG123_OK || done == 0)
            return;
    }
}

void MpegPacketDecoder::decode(const uint8_t* data, uint32_t size, std::vector<float>& out)
{
    MpegFrameHeader h;
    const bool parsed = parseMpegFrameHeader(data, size, &h);
    // A frame of another rate, channel count or layer would change the library's output format.
    const bool good = parsed && m_handle && h.bytes <= size && long(h.sampleRate) == m_rate &&
                      (m_layer == 0 || h.layer == m_layer);
    const uint32_t frames = parsed && h.samples ? h.samples : m_framesPerPacket;
    if (!good) {
        m_segments.push_back({frames, 0, true});
        return;
    }
    m_layer = h.layer;
    m_segments.push_back({frames, 0, false});
    if (mpg123_feed(m_handle, data, h.bytes) != MPG123_OK) {
        m_segments.back().silent = true;
        return;
    }
    drain(out);
}

void MpegPacketDecoder::flush(std::vector<float>& out)
{
    if (m_handle)
        drain(out);
    for (const Segment& s : m_segments)
        out.resize(out.size() + size_t(s.frames - s.delivered) * m_channels, 0.0f);
    m_segments.clear();
}

} // namespace toolbox::decoders

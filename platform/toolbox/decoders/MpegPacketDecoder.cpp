#include "platform/toolbox/decoders/MpegPacketDecoder.h"

#include <mpg123.h>

#include <algorithm>
#include <mutex>

namespace toolbox::decoders {

MpegPacketDecoder::MpegPacketDecoder(unsigned channels, long sampleRate) : m_channels(channels), m_rate(sampleRate)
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
    int err = 0;
    m_handle = mpg123_new(nullptr, &err);
    m_announced = m_delivered = 0;
    if (!m_handle)
        return;
    // Frames come from a container: no info frames, no gapless trimming, no chatter.
    mpg123_param(m_handle, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME | (m_channels == 2 ? MPG123_FORCE_STEREO : MPG123_MONO_MIX), 0);
    mpg123_format_none(m_handle);
    mpg123_format(m_handle, m_rate, m_channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open_feed(m_handle) != MPG123_OK) {
        mpg123_delete(m_handle);
        m_handle = nullptr;
    }
}

void MpegPacketDecoder::reset() { open(); }

unsigned MpegPacketDecoder::frameSamples(const uint8_t* d, uint32_t size)
{
    if (!d || size < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0)
        return 0;
    const unsigned version = (d[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layer = (d[1] >> 1) & 3;    // 3: I, 2: II, 1: III
    if (version == 1 || layer == 0)
        return 0;
    if (layer == 3)
        return 384;
    if (layer == 2)
        return 1152;
    return version == 3 ? 1152 : 576;
}

void MpegPacketDecoder::drain(std::vector<float>& out)
{
    for (;;) {
        size_t done = 0;
        const int r = mpg123_decode(m_handle, nullptr, 0, reinterpret_cast<unsigned char*>(m_buffer.data()),
                                    m_buffer.size() * sizeof(float), &done);
        const uint64_t frames = done / (sizeof(float) * m_channels);
        // Never more than the packets fed announce.
        const uint64_t take = std::min<uint64_t>(frames, m_announced - m_delivered);
        out.insert(out.end(), m_buffer.begin(), m_buffer.begin() + size_t(take) * m_channels);
        m_delivered += take;
        if (r == MPG123_NEW_FORMAT)
            continue;
        if (r != MPG123_OK || done == 0)
            return;
    }
}

void MpegPacketDecoder::decode(const uint8_t* data, uint32_t size, std::vector<float>& out)
{
    const unsigned samples = frameSamples(data, size);
    m_announced += samples ? samples : 1152;
    if (!m_handle || !samples)
        return;
    if (mpg123_feed(m_handle, data, size) != MPG123_OK)
        return;
    drain(out);
}

void MpegPacketDecoder::flush(std::vector<float>& out)
{
    if (m_handle)
        drain(out);
    if (m_announced > m_delivered) {
        out.resize(out.size() + size_t(m_announced - m_delivered) * m_channels, 0.0f);
        m_delivered = m_announced;
    }
}

} // namespace toolbox::decoders

/*
 * Turns MPEG audio packets into interleaved float samples through mpg123's feed interface, with a
 * queue recording which packet the next samples belong to. decode() checks the header, queues a
 * segment and feeds the frame. drain() then pulls what is ready and charges it to the oldest
 * segments, and flush() pays what is still owed with silence. open() restarts the handle and the
 * queue together, because segments only make sense for the handle their packets were fed to.
 */
#include "platform/toolbox/decoders/MpegPacketDecoder.h"

#include "platform/toolbox/engine/MpegFrameHeader.h"

#include <mpg123.h>

#include <algorithm>
#include <mutex>

namespace toolbox::decoders {

MpegPacketDecoder::MpegPacketDecoder(unsigned channels, long sampleRate, unsigned framesPerPacket)
    : m_channels(channels), m_rate(sampleRate), m_framesPerPacket(framesPerPacket ? framesPerPacket : 1152)
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    // Holds 9216 floats, or 4608 stereo frames; larger output just takes more turns of the loop in
    // drain().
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
    // Without a handle decode() queues every packet as silent, so flush() still gives the stream
    // its full length.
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
    // Silence is written only once its segment reaches the front, after all the audio of earlier
    // packets.
    while (!m_segments.empty() && m_segments.front().silent) {
        out.resize(out.size() + size_t(m_segments.front().frames) * m_channels, 0.0f);
        m_segments.pop_front();
    }
}

void MpegPacketDecoder::drain(std::vector<float>& out)
{
    for (;;) {
        size_t done = 0;
        // With no input passed, this only fetches output from bytes already fed.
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
            // One call may span packets: 2304 frames against two segments of 1152 take two turns.
            const size_t n = std::min<size_t>(frames, s.frames - s.delivered);
            out.insert(out.end(), src, src + n * m_channels);
            src += n * m_channels;
            frames -= n;
            s.delivered += uint32_t(n);
            if (s.delivered == s.frames)
                m_segments.pop_front();
        }
        // A format notice does not mean the output is used up, so keep pulling.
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
    const bool good = parsed && m_handle && h.frameBytes <= size && long(h.sampleRate) == m_rate &&
                      (m_layer == 0 || h.layer == m_layer);
    // A refused packet with a readable header still counts by its own length.
    const uint32_t frames = parsed && h.samples ? h.samples : m_framesPerPacket;
    if (!good) {
        m_segments.push_back({frames, 0, true});
        return;
    }
    m_layer = h.layer;
    // Queued before feeding, so that drain() finds an owner for the samples.
    m_segments.push_back({frames, 0, false});
    if (mpg123_feed(m_handle, data, h.frameBytes) != MPG123_OK) {
        m_segments.back().silent = true;
        return;
    }
    drain(out);
}

void MpegPacketDecoder::flush(std::vector<float>& out)
{
    if (m_handle)
        drain(out);
    // A segment of 1152 frames with 400 delivered gets 752 frames of silence.
    for (const Segment& s : m_segments)
        out.resize(out.size() + size_t(s.frames - s.delivered) * m_channels, 0.0f);
    m_segments.clear();
}

} // namespace toolbox::decoders

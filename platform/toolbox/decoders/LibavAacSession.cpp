#include "platform/toolbox/decoders/LibavAacSession.h"

#include "platform/toolbox/decoders/Libav.h"

#include <cstring>

namespace toolbox::decoders {

namespace {

bool usable(const AVFrame& frame)
{
    return frame.nb_samples > 0 && frame.format == AV_SAMPLE_FMT_FLTP && frame.sample_rate > 0 &&
           frame.ch_layout.nb_channels > 0;
}

} // namespace

LibavAacSession::LibavAacSession() : m_av(libav())
{
    if (!m_av)
        return;
    m_packet = m_av->packetAlloc();
    m_frame = m_av->frameAlloc();
    m_spare = m_av->frameAlloc();
}

LibavAacSession::~LibavAacSession()
{
    if (!m_av)
        return;
    close();
    m_av->frameFree(&m_spare);
    m_av->frameFree(&m_frame);
    m_av->packetFree(&m_packet);
}

void LibavAacSession::close()
{
    if (m_av)
        m_av->freeContext(&m_context);
}

bool LibavAacSession::open(const std::vector<uint8_t>& config)
{
    close();
    if (!m_av || !m_packet || !m_frame || !m_spare || config.empty())
        return false;
    const AVCodec* codec = m_av->findDecoder(AV_CODEC_ID_AAC);
    if (!codec)
        return false;
    m_context = m_av->allocContext(codec);
    if (!m_context)
        return false;
    m_context->thread_count = 1;
    m_context->extradata = static_cast<uint8_t*>(m_av->mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_context->extradata) {
        close();
        return false;
    }
    std::memcpy(m_context->extradata, config.data(), config.size());
    m_context->extradata_size = int(config.size());
    if (m_av->open(m_context, codec, nullptr) < 0) {
        close();
        return false;
    }
    return true;
}

const AVFrame* LibavAacSession::decode(const uint8_t* data, uint32_t size)
{
    if (!m_context || !data || size == 0)
        return nullptr;
    // The library's bit reader may look a little past the end of a packet.
    uint8_t* copy = static_cast<uint8_t*>(m_av->malloc(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy)
        return nullptr;
    std::memcpy(copy, data, size);
    std::memset(copy + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (m_av->packetFromData(m_packet, copy, int(size)) < 0) {
        m_av->free(copy);
        return nullptr;
    }
    // What the send answers is not to be trusted as this packet's fate: a packet that decodes
    // with bytes to spare leaves them in the library as one more access unit, the next send
    // answers for those, and a packet the library queued but was never asked for blocks every
    // later send. So whatever the send said, everything the library now holds is taken out:
    // the first usable frame is this packet's, the rest is dropped, and the next packet meets
    // an empty decoder. A packet refused gives no frame.
    m_av->sendPacket(m_context, m_packet);
    m_av->packetUnref(m_packet);
    bool kept = false;
    // Each frame uses up at least a byte of the packet and a refusal drops what is left of it:
    // the bound only guards against a library that would do otherwise.
    for (uint32_t round = 0; round <= size; ++round) {
        AVFrame* into = kept ? m_spare : m_frame;
        const int got = m_av->receiveFrame(m_context, into);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            break;
        if (got < 0)
            continue;
        if (!kept && usable(*into))
            kept = true;
        else
            m_av->frameUnref(into);
    }
    return kept ? m_frame : nullptr;
}

void LibavAacSession::release()
{
    if (m_av && m_frame)
        m_av->frameUnref(m_frame);
}

} // namespace toolbox::decoders

#include "platform/toolbox/decoders/LibavAacSession.h"

#include "platform/toolbox/decoders/Libav.h"

#include <cstring>

namespace toolbox::decoders {

LibavAacSession::LibavAacSession() : m_av(libav())
{
    if (!m_av)
        return;
    m_packet = m_av->packetAlloc();
    m_frame = m_av->frameAlloc();
}

LibavAacSession::~LibavAacSession()
{
    if (!m_av)
        return;
    close();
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
    if (!m_av || !m_packet || !m_frame || config.empty())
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
    const int sent = m_av->sendPacket(m_context, m_packet);
    m_av->packetUnref(m_packet);
    if (sent < 0)
        return nullptr;
    while (m_av->receiveFrame(m_context, m_frame) == 0) {
        if (m_frame->nb_samples > 0 && m_frame->format == AV_SAMPLE_FMT_FLTP && m_frame->sample_rate > 0 &&
            m_frame->ch_layout.nb_channels > 0)
            return m_frame;
        m_av->frameUnref(m_frame);
    }
    return nullptr;
}

void LibavAacSession::release()
{
    if (m_av && m_frame)
        m_av->frameUnref(m_frame);
}

} // namespace toolbox::decoders

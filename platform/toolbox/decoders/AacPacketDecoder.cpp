#include "platform/toolbox/decoders/AacPacketDecoder.h"

#include <fdk-aac/aacdecoder_lib.h>

#include <algorithm>
#include <numeric>

namespace toolbox::decoders {

AacPacketDecoder::AacPacketDecoder(unsigned channels, unsigned frameLength)
    : m_channels(channels), m_frameLength(frameLength)
{
    m_pcm.resize(size_t(8) * 2048 * 2);
    open();
}

AacPacketDecoder::~AacPacketDecoder()
{
    if (m_handle)
        aacDecoder_Close(m_handle);
}

void AacPacketDecoder::open()
{
    if (m_handle)
        aacDecoder_Close(m_handle);
    m_handle = aacDecoder_Open(TT_MP4_RAW, 1);
    if (!m_handle)
        return;
    // The limiter would add delay and change levels.
    aacDecoder_SetParam(m_handle, AAC_PCM_LIMITER_ENABLE, 0);
    aacDecoder_SetParam(m_handle, AAC_PCM_MIN_OUTPUT_CHANNELS, int(m_channels));
    aacDecoder_SetParam(m_handle, AAC_PCM_MAX_OUTPUT_CHANNELS, int(m_channels));
    aacDecoder_SetParam(m_handle, AAC_PCM_OUTPUT_CHANNEL_MAPPING, 0);
    m_configured = false;
    m_decodedFrames = 0;
    m_delayKnown = false;
    m_delay = 0;
    m_skip = 0;
    m_order.clear();
}

bool AacPacketDecoder::configure(const std::vector<uint8_t>& asc)
{
    if (!m_handle || asc.empty())
        return false;
    UCHAR* conf[1] = {const_cast<UCHAR*>(asc.data())};
    UINT length[1] = {UINT(asc.size())};
    if (aacDecoder_ConfigRaw(m_handle, conf, length) != AAC_DEC_OK)
        return false;
    m_asc = asc;
    m_configured = true;
    return true;
}

void AacPacketDecoder::reset()
{
    // Reopening is the only way to clear every delay line of the library, SBR included.
    open();
    if (!m_asc.empty())
        configure(m_asc);
}

void AacPacketDecoder::appendFrames(const int16_t* pcm, unsigned frames, unsigned channels, std::vector<float>& out)
{
    const size_t base = out.size();
    out.resize(base + size_t(frames) * m_channels, 0.0f);
    float* dst = out.data() + base;
    constexpr float scale = 1.0f / 32768.0f;
    for (unsigned f = 0; f < frames; ++f)
        for (unsigned c = 0; c < m_channels; ++c) {
            const unsigned from = c < m_order.size() ? m_order[c] : c;
            if (from < channels)
                dst[size_t(f) * m_channels + c] = pcm[size_t(f) * channels + from] * scale;
        }
}

void AacPacketDecoder::decode(const uint8_t* data, uint32_t size, std::vector<float>& out)
{
    bool ok = m_handle && m_configured && data && size > 0;
    CStreamInfo* info = nullptr;
    if (ok) {
        UCHAR* buf[1] = {const_cast<UCHAR*>(data)};
        UINT len[1] = {size};
        UINT valid = size;
        ok = aacDecoder_Fill(m_handle, buf, len, &valid) == AAC_DEC_OK;
        if (ok) {
            const AAC_DECODER_ERROR err = aacDecoder_DecodeFrame(m_handle, m_pcm.data(), INT(m_pcm.size()), 0);
            info = aacDecoder_GetStreamInfo(m_handle);
            ok = err == AAC_DEC_OK && info && info->frameSize > 0 && info->numChannels > 0 &&
                 size_t(info->frameSize) * info->numChannels <= m_pcm.size();
            if (!ok) {
                // Nothing of this packet may linger in the input buffer.
                aacDecoder_SetParam(m_handle, AAC_TPDEC_CLEAR_BUFFER, 1);
            }
        }
    }
    if (!ok) {
        // An undecodable packet is replaced by silence of its length so later packets stay in time.
        m_decodedFrames += m_frameLength;
        uint32_t frames = m_frameLength;
        const uint32_t drop = std::min(m_skip, frames);
        m_skip -= drop;
        out.resize(out.size() + size_t(frames - drop) * m_channels, 0.0f);
        return;
    }
    const unsigned frames = unsigned(info->frameSize);
    const unsigned channels = unsigned(info->numChannels);
    if (!m_delayKnown) {
        m_delay = info->outputDelay;
        m_skip = m_delay;
        m_delayKnown = true;
    }
    if (m_order.size() != m_channels) {
        // Element order (front centre first, then front pairs, sides, backs, LFE last), whatever
        // order the library writes.
        m_order.resize(channels);
        std::iota(m_order.begin(), m_order.end(), 0u);
        if (info->pChannelType && info->pChannelIndices) {
            auto key = [&](unsigned i) {
                const unsigned type = info->pChannelType[i];
                const unsigned group = (type & 0x0F) == ACT_LFE ? 100 : (type & 0x0F);
                return group * 4096 + (type >> 4) * 256 + info->pChannelIndices[i];
            };
            std::stable_sort(m_order.begin(), m_order.end(), [&](unsigned a, unsigned b) { return key(a) < key(b); });
        }
        m_order.resize(m_channels, 0);
    }
    m_frameLength = frames;
    m_decodedFrames += frames;
    const uint32_t drop = std::min<uint32_t>(m_skip, frames);
    m_skip -= drop;
    appendFrames(m_pcm.data() + size_t(drop) * channels, frames - drop, channels, out);
}

void AacPacketDecoder::flush(std::vector<float>& out)
{
    uint32_t owed = m_delay - m_skip;  // frames dropped at the start that the tail still holds
    m_delay = m_skip = 0;
    if (!m_handle || !m_configured || owed == 0)
        return;
    while (owed > 0) {
        const AAC_DECODER_ERROR err = aacDecoder_DecodeFrame(m_handle, m_pcm.data(), INT(m_pcm.size()), AACDEC_FLUSH);
        CStreamInfo* info = aacDecoder_GetStreamInfo(m_handle);
        if (err != AAC_DEC_OK || !info || info->frameSize <= 0 || info->numChannels <= 0) {
            out.resize(out.size() + size_t(owed) * m_channels, 0.0f);
            return;
        }
        const unsigned n = std::min<unsigned>(owed, unsigned(info->frameSize));
        appendFrames(m_pcm.data(), n, unsigned(info->numChannels), out);
        owed -= n;
    }
}

} // namespace toolbox::decoders

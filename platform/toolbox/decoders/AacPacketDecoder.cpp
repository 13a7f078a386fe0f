#include "platform/toolbox/decoders/AacPacketDecoder.h"

#include <fdk-aac/aacdecoder_lib.h>
#include <soxr.h>

#include <algorithm>
#include <numeric>

namespace toolbox::decoders {

AacPacketDecoder::AacPacketDecoder(unsigned channels, unsigned frameLength, unsigned outputRate)
    : m_channels(channels), m_frameLength(frameLength), m_outputRate(outputRate)
{
    m_pcm.resize(size_t(8) * 2048 * 2);
    open();
}

AacPacketDecoder::~AacPacketDecoder()
{
    if (m_handle)
        aacDecoder_Close(m_handle);
    if (m_halver)
        soxr_delete(m_halver);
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
    // The library takes only some channel counts as limits (1, 2, 6, 8). Any other limit is
    // refused and the library keeps its own default, which folds a 7-channel stream down to 6;
    // without a limit every coded channel comes out.
    const int limit = int(m_channels);
    if (aacDecoder_SetParam(m_handle, AAC_PCM_MIN_OUTPUT_CHANNELS, limit) != AAC_DEC_OK)
        aacDecoder_SetParam(m_handle, AAC_PCM_MIN_OUTPUT_CHANNELS, -1);
    if (aacDecoder_SetParam(m_handle, AAC_PCM_MAX_OUTPUT_CHANNELS, limit) != AAC_DEC_OK)
        aacDecoder_SetParam(m_handle, AAC_PCM_MAX_OUTPUT_CHANNELS, -1);
    aacDecoder_SetParam(m_handle, AAC_PCM_OUTPUT_CHANNEL_MAPPING, 0);
    m_configured = false;
    if (m_halver)
        soxr_delete(m_halver);
    m_halver = nullptr;
    m_halving = false;
    m_wide.clear();
    m_wideFrames = m_halvedFrames = 0;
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
        const uint32_t frames = m_halving ? 2 * m_frameLength : m_frameLength;
        m_decodedFrames += frames;
        const uint32_t drop = std::min(m_skip, frames);
        m_skip -= drop;
        if (m_halving)
            appendWideSilence(frames - drop, out);
        else
            out.resize(out.size() + size_t(frames - drop) * m_channels, 0.0f);
        return;
    }
    const unsigned frames = unsigned(info->frameSize);
    const unsigned channels = unsigned(info->numChannels);
    if (!m_delayKnown) {
        m_delay = info->outputDelay;
        m_skip = m_delay;
        m_delayKnown = true;
        m_halving = m_outputRate != 0 && unsigned(info->sampleRate) == 2 * m_outputRate;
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
    if (!m_halving)
        m_frameLength = frames;
    m_decodedFrames += frames;
    const uint32_t drop = std::min<uint32_t>(m_skip, frames);
    m_skip -= drop;
    if (m_halving)
        appendWide(m_pcm.data() + size_t(drop) * channels, frames - drop, channels, out);
    else
        appendFrames(m_pcm.data() + size_t(drop) * channels, frames - drop, channels, out);
}

void AacPacketDecoder::appendWide(const int16_t* pcm, unsigned frames, unsigned channels, std::vector<float>& out)
{
    appendFrames(pcm, frames, channels, m_wide);
    halve(out);
}

void AacPacketDecoder::appendWideSilence(unsigned frames, std::vector<float>& out)
{
    m_wide.resize(m_wide.size() + size_t(frames) * m_channels, 0.0f);
    halve(out);
}

void AacPacketDecoder::halve(std::vector<float>& out)
{
    if (!m_halver) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t err = nullptr;
        m_halver = soxr_create(2.0 * m_outputRate, m_outputRate, m_channels, &err, &io, &q, nullptr);
        if (err) {
            soxr_delete(m_halver);
            m_halver = nullptr;
        }
    }
    const size_t frames = m_wide.size() / m_channels;
    m_wideFrames += frames;
    if (!m_halver) {
        // Without a resampler, every other frame (aliasing, but in time).
        for (size_t f = 0; f < frames; f += 2)
            out.insert(out.end(), m_wide.begin() + long(f * m_channels), m_wide.begin() + long((f + 1) * m_channels));
        m_halvedFrames += (frames + 1) / 2;
        m_wide.clear();
        return;
    }
    // The resampler takes what fits its output; feed it until all input is used.
    size_t used = 0;
    while (used < frames) {
        const size_t base = out.size();
        const size_t room = (frames - used) / 2 + 256;
        out.resize(base + room * m_channels);
        size_t took = 0, produced = 0;
        soxr_process(m_halver, m_wide.data() + used * m_channels, frames - used, &took, out.data() + base, room, &produced);
        out.resize(base + produced * m_channels);
        m_halvedFrames += produced;
        used += took;
        if (took == 0 && produced == 0)
            break;
    }
    m_wide.clear();
}

void AacPacketDecoder::finishHalving(std::vector<float>& out)
{
    // Drain the resampler, then make the length exactly half of what went in.
    const uint64_t target = m_wideFrames / 2;
    if (m_halver) {
        for (int guard = 0; guard < 64 && m_halvedFrames < target; ++guard) {
            const size_t base = out.size();
            const size_t room = 4096;
            out.resize(base + room * m_channels);
            size_t produced = 0;
            soxr_process(m_halver, nullptr, 0, nullptr, out.data() + base, room, &produced);
            out.resize(base + produced * m_channels);
            m_halvedFrames += produced;
            if (produced == 0)
                break;
        }
    }
    if (m_halvedFrames < target)
        out.resize(out.size() + size_t(target - m_halvedFrames) * m_channels, 0.0f);
    else if (m_halvedFrames > target)
        out.resize(out.size() - size_t(m_halvedFrames - target) * m_channels);
    m_halvedFrames = target;
}

void AacPacketDecoder::flush(std::vector<float>& out)
{
    uint32_t owed = m_delay - m_skip;  // frames dropped at the start that the tail still holds
    m_delay = m_skip = 0;
    struct FinishHalving {
        AacPacketDecoder& d;
        std::vector<float>& out;
        ~FinishHalving()
        {
            if (d.m_halving)
                d.finishHalving(out);
        }
    } finish{*this, out};
    if (!m_handle || !m_configured || owed == 0)
        return;
    while (owed > 0) {
        const AAC_DECODER_ERROR err = aacDecoder_DecodeFrame(m_handle, m_pcm.data(), INT(m_pcm.size()), AACDEC_FLUSH);
        CStreamInfo* info = aacDecoder_GetStreamInfo(m_handle);
        if (err != AAC_DEC_OK || !info || info->frameSize <= 0 || info->numChannels <= 0) {
            if (m_halving)
                appendWideSilence(owed, out);
            else
                out.resize(out.size() + size_t(owed) * m_channels, 0.0f);
            return;
        }
        const unsigned n = std::min<unsigned>(owed, unsigned(info->frameSize));
        if (m_halving)
            appendWide(m_pcm.data(), n, unsigned(info->numChannels), out);
        else
            appendFrames(m_pcm.data(), n, unsigned(info->numChannels), out);
        owed -= n;
    }
}

} // namespace toolbox::decoders

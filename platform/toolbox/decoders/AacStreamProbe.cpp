#include "platform/toolbox/decoders/AacStreamProbe.h"

#include <fdk-aac/aacdecoder_lib.h>

namespace toolbox::decoders {

namespace {
// SBR shows in the first frame that carries it, parametric stereo in the first that carries its
// header, which may come a frame or two later: a few frames are enough.
constexpr unsigned kPacketsToLookAt = 8;
} // namespace

AacStreamProbe::AacStreamProbe(const std::vector<uint8_t>& asc)
{
    m_pcm.resize(size_t(2048) * 8 * 2);
    m_handle = aacDecoder_Open(TT_MP4_RAW, 1);
    std::vector<uint8_t> config(asc);
    UCHAR* conf[] = {config.data()};
    const UINT confSize[] = {UINT(config.size())};
    if (!m_handle || config.empty() || aacDecoder_ConfigRaw(m_handle, conf, confSize) != AAC_DEC_OK)
        m_settled = true;
}

AacStreamProbe::~AacStreamProbe()
{
    if (m_handle)
        aacDecoder_Close(m_handle);
}

bool AacStreamProbe::feed(const uint8_t* data, uint32_t size)
{
    if (m_settled)
        return true;
    if (++m_packets >= kPacketsToLookAt)
        m_settled = true;
    if (!data || size == 0)
        return m_settled;
    UCHAR* buf[] = {const_cast<UCHAR*>(data)};
    const UINT length[] = {size};
    UINT valid = size;
    if (aacDecoder_Fill(m_handle, buf, length, &valid) != AAC_DEC_OK)
        return m_settled;
    if (aacDecoder_DecodeFrame(m_handle, m_pcm.data(), INT(m_pcm.size()), 0) != AAC_DEC_OK) {
        aacDecoder_SetParam(m_handle, AAC_TPDEC_CLEAR_BUFFER, 1);
        return m_settled;
    }
    const CStreamInfo* info = aacDecoder_GetStreamInfo(m_handle);
    if (!info)
        return m_settled;
    if (info->extAot == AOT_SBR || info->extAot == AOT_PS || info->sampleRate == 2 * info->aacSampleRate) {
        m_kind.sbr = true;
        m_kind.outputRate = info->sampleRate;
    }
    // Implicit parametric stereo shows only in the flags; extAot stays unset.
    if (info->extAot == AOT_PS || (info->flags & AC_PS_PRESENT)) {
        m_kind.sbr = true;
        m_kind.ps = true;
        m_settled = true;
    }
    // Only a mono core can carry parametric stereo.
    if (m_kind.sbr && info->aacNumChannels != 1)
        m_settled = true;
    return m_settled;
}

} // namespace toolbox::decoders

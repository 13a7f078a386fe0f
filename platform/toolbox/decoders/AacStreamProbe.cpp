/*
 * Decodes the first packets of an AAC stream in a session of its own and compares what comes out
 * with the core rate and channel count read from the configuration. The constructor opens the
 * session, feed takes packets until the answer is settled, and aacReadings turns that answer into
 * a list of format descriptions. A configuration that cannot be read or opened settles the probe
 * at once as plain AAC.
 */
#include "platform/toolbox/decoders/AacStreamProbe.h"

#include "platform/toolbox/decoders/Libav.h"
#include "platform/toolbox/engine/AacConfig.h"

namespace toolbox::decoders {

namespace {
// The decoder settles the stream's layout at its first decoded frame; a few packets allow for
// damaged ones in front.
constexpr unsigned kPacketsToLookAt = 8;
} // namespace

AacStreamProbe::AacStreamProbe(const std::vector<uint8_t>& asc)
{
    AacConfig config;
    if (!readAacConfig(asc, &config) || !m_session.open(asc)) {
        m_settled = true;
        return;
    }
    m_coreRate = config.coreRate;
    m_coreChannels = config.channels;
}

bool AacStreamProbe::feed(const uint8_t* data, uint32_t size)
{
    if (m_settled)
        return true;
    // Counted before decoding, so the eighth packet ends the search even when it gives no frame,
    // yet is still decoded and can still show SBR.
    if (++m_packets >= kPacketsToLookAt)
        m_settled = true;
    const AVFrame* frame = m_session.decode(data, size);
    if (!frame)
        return m_settled;
    const unsigned rate = unsigned(frame->sample_rate);
    const unsigned channels = unsigned(frame->ch_layout.nb_channels);
    // The rate and channel count are copied out first, because the release empties the frame they
    // are read from.
    m_session.release();
    m_kind = {};
    // A 24000 Hz core that comes out at 48000 Hz is SBR. Two channels from a mono core count as
    // parametric stereo only together with that doubling.
    if (m_coreRate != 0 && rate == 2 * m_coreRate) {
        m_kind.sbr = true;
        m_kind.outputRate = rate;
        m_kind.ps = m_coreChannels == 1 && channels == 2;
    }
    m_settled = true;
    return true;
}

std::vector<AudioFormatListItem> aacReadings(const AudioStreamBasicDescription& core, const AacStreamKind& kind)
{
    std::vector<AudioFormatListItem> items;
    auto add = [&](AudioFormatID id, double rate, UInt32 fpp, UInt32 channels) {
        AudioFormatListItem item{};
        item.mASBD = core;
        item.mASBD.mFormatID = id;
        item.mASBD.mSampleRate = rate;
        item.mASBD.mFramesPerPacket = fpp;
        item.mASBD.mChannelsPerFrame = channels;
        items.push_back(item);
    };
    if (kind.sbr) {
        const double rate = kind.outputRate > 0 ? kind.outputRate : 2 * core.mSampleRate;
        // An SBR packet covers twice the core's frames: 1024 becomes 2048, and an undeclared 0 is
        // taken as 1024.
        const UInt32 fpp = 2 * (core.mFramesPerPacket ? core.mFramesPerPacket : 1024);
        if (kind.ps)
            add(kAudioFormatMPEG4AAC_HE_V2, rate, fpp, 2);
        add(kAudioFormatMPEG4AAC_HE, rate, fpp, core.mChannelsPerFrame);
    }
    add(core.mFormatID, core.mSampleRate, core.mFramesPerPacket, core.mChannelsPerFrame);
    return items;
}

} // namespace toolbox::decoders

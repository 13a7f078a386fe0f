#include "platform/toolbox/decoders/AacPacketDecoder.h"

#include "platform/toolbox/decoders/Libav.h"
#include "platform/toolbox/engine/AacConfig.h"
#include "platform/toolbox/engine/Bits.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace toolbox::decoders {

namespace {

// The SBR decoder's output runs this many frames behind the core, at the output rate.
constexpr uint32_t kSbrDelay = 962;

// The configuration with a sync extension saying "no SBR" behind its core part, so that the
// library decodes only the core whatever the packets carry.
std::vector<uint8_t> withoutSbr(const std::vector<uint8_t>& asc, const AacConfig& c)
{
    if (c.sbrSignalled || c.coreEnd == 0 || c.objectType != 2)
        return asc;
    BitWriter out;
    BitReader in(asc);
    for (size_t i = 0; i < c.coreEnd; ++i)
        out.put(in.get(1), 1);
    out.put(0x2B7, 11);
    out.put(5, 5);
    out.put(0, 1);
    return out.bytes;
}

// One access unit of silence for the fixed channel configurations: every channel element with
// no scale-factor bands, then the end element. Empty for the others.
std::vector<uint8_t> silentAccessUnit(unsigned channelConfig)
{
    enum : unsigned { SCE = 0, CPE = 1, LFE = 3 };
    static const std::vector<unsigned> kElements[13] = {
        {}, {SCE}, {CPE}, {SCE, CPE}, {SCE, CPE, SCE}, {SCE, CPE, CPE}, {SCE, CPE, CPE, LFE},
        {SCE, CPE, CPE, CPE, LFE}, {}, {}, {}, {SCE, CPE, CPE, SCE, LFE}, {SCE, CPE, CPE, CPE, LFE}};
    if (channelConfig >= 13 || kElements[channelConfig].empty())
        return {};
    BitWriter out;
    auto stream = [&] {
        out.put(100, 8);  // global gain
        out.put(0, 1);    // reserved
        out.put(0, 2);    // long window
        out.put(0, 1);    // sine shape
        out.put(0, 6);    // no bands
        out.put(0, 1);    // no prediction
        out.put(0, 3);    // no pulse, TNS or gain control data
    };
    unsigned tags[4] = {0, 0, 0, 0};
    for (unsigned e : kElements[channelConfig]) {
        out.put(e, 3);
        out.put(tags[e]++, 4);
        if (e == CPE) {
            out.put(0, 1);  // no common window
            stream();
        }
        stream();
    }
    out.put(7, 3);  // end
    return out.bytes;
}

// Position of a channel in element order: front centre, front pairs from the inside out,
// sides, backs, back centre, then anything else, the LFE last.
int elementRank(AVChannel c)
{
    switch (c) {
    case AV_CHAN_FRONT_CENTER: return 0;
    case AV_CHAN_FRONT_LEFT_OF_CENTER: return 10;
    case AV_CHAN_FRONT_RIGHT_OF_CENTER: return 11;
    case AV_CHAN_FRONT_LEFT: return 20;
    case AV_CHAN_FRONT_RIGHT: return 21;
    case AV_CHAN_WIDE_LEFT: return 25;
    case AV_CHAN_WIDE_RIGHT: return 26;
    case AV_CHAN_SIDE_LEFT: return 30;
    case AV_CHAN_SIDE_RIGHT: return 31;
    case AV_CHAN_BACK_LEFT: return 40;
    case AV_CHAN_BACK_RIGHT: return 41;
    case AV_CHAN_BACK_CENTER: return 50;
    case AV_CHAN_LOW_FREQUENCY: return 1000;
    case AV_CHAN_LOW_FREQUENCY_2: return 1001;
    default: return 100 + int(c);
    }
}

} // namespace

AacPacketDecoder::AacPacketDecoder(unsigned channels, unsigned frameLength, unsigned outputRate, bool coreOnly)
    : m_channels(channels), m_frameLength(frameLength), m_outputRate(outputRate), m_coreOnly(coreOnly)
{
}

AacPacketDecoder::~AacPacketDecoder() = default;

bool AacPacketDecoder::open()
{
    m_delayKnown = false;
    m_delay = m_skip = 0;
    m_layoutKey = ~uint64_t(0);
    m_frame = nullptr;
    return m_session.open(m_config);
}

bool AacPacketDecoder::configure(const std::vector<uint8_t>& asc)
{
    AacConfig config;
    if (!readAacConfig(asc, &config))
        return false;
    m_config = m_coreOnly ? withoutSbr(asc, config) : asc;
    m_silence = silentAccessUnit(config.channelConfig);
    m_coreRate = config.coreRate;
    if (!open()) {
        m_config.clear();
        return false;
    }
    m_asc = asc;
    return true;
}

void AacPacketDecoder::reset()
{
    // Reopening is the only sure way to clear every delay line of the library, SBR included.
    if (!m_asc.empty())
        open();
}

bool AacPacketDecoder::decodeUnit(const uint8_t* data, uint32_t size, bool* refused)
{
    m_frame = m_session.decode(data, size);
    if (refused)
        *refused = m_frame == nullptr;
    if (m_frame && unsigned(m_frame->sample_rate) == m_outputRate)
        return true;
    m_session.release();
    m_frame = nullptr;
    return false;
}

void AacPacketDecoder::mapChannels()
{
    const AVChannelLayout& layout = m_frame->ch_layout;
    const unsigned n = unsigned(layout.nb_channels);
    const uint64_t key = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : (uint64_t(1) << 63) | n;
    if (key == m_layoutKey && m_order.size() == m_channels)
        return;
    m_layoutKey = key;
    // Element order (front centre first, LFE last), whatever order the library writes.
    std::vector<unsigned> order(n);
    std::iota(order.begin(), order.end(), 0u);
    if (layout.order == AV_CHANNEL_ORDER_NATIVE)
        std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
            return elementRank(m_session.library()->channelFromIndex(&layout, a)) < elementRank(m_session.library()->channelFromIndex(&layout, b));
        });
    order.resize(m_channels, n);  // n: a channel the stream lacks stays silent
    m_order = order;
}

void AacPacketDecoder::appendFrame(unsigned from, unsigned frames, std::vector<float>& out)
{
    const unsigned n = unsigned(m_frame->ch_layout.nb_channels);
    const size_t base = out.size();
    out.resize(base + size_t(frames) * m_channels);
    float* dst = out.data() + base;
    for (unsigned c = 0; c < m_channels; ++c) {
        const unsigned k = m_order[c];
        float* d = dst + c;
        if (k >= n) {
            for (unsigned f = 0; f < frames; ++f, d += m_channels)
                *d = 0.0f;
            continue;
        }
        const float* src = reinterpret_cast<const float*>(m_frame->extended_data[k]) + from;
        for (unsigned f = 0; f < frames; ++f, d += m_channels)
            *d = src[f];
    }
}

void AacPacketDecoder::appendSilence(unsigned frames, std::vector<float>& out)
{
    out.resize(out.size() + size_t(frames) * m_channels, 0.0f);
}

void AacPacketDecoder::decode(const uint8_t* data, uint32_t size, std::vector<float>& out)
{
    bool refused = false;
    if (!decodeUnit(data, size, &refused)) {
        // An undecodable packet is replaced by silence of its length so later packets stay in time.
        // A frame at another rate than the declared one is not the packet's fault.
        if (refused) {
            ++m_damaged;
            // What the library took from a damaged packet before refusing it (a channel
            // configuration, say) can mute every packet after it. A fresh decoder on the
            // stream's configuration starts clean; it loses only the overlap with the sound
            // before the gap, and the delay compensation is unchanged as the delay is the same.
            m_session.open(m_config);
        }
        const uint32_t drop = std::min(m_skip, m_frameLength);
        m_skip -= drop;
        appendSilence(m_frameLength - drop, out);
        return;
    }
    const unsigned frames = unsigned(m_frame->nb_samples);
    if (!m_delayKnown) {
        // Output at twice the core rate comes through the SBR decoder.
        m_delay = unsigned(m_frame->sample_rate) == 2 * m_coreRate ? kSbrDelay : 0;
        m_skip = m_delay;
        m_delayKnown = true;
    }
    m_frameLength = frames;
    mapChannels();
    const uint32_t drop = std::min<uint32_t>(m_skip, frames);
    m_skip -= drop;
    appendFrame(drop, frames - drop, out);
    m_session.release();
}

void AacPacketDecoder::flush(std::vector<float>& out)
{
    uint32_t owed = m_delay - m_skip;  // frames dropped at the start that the tail still holds
    m_delay = m_skip = 0;
    if (owed == 0)
        return;
    // A silent access unit pushes the held-back frames out, as the stream's own next one would.
    if (!m_silence.empty() && decodeUnit(m_silence.data(), uint32_t(m_silence.size()))) {
        mapChannels();
        const unsigned n = std::min<unsigned>(owed, unsigned(m_frame->nb_samples));
        appendFrame(0, n, out);
        m_session.release();
        owed -= n;
    }
    appendSilence(owed, out);
}

} // namespace toolbox::decoders

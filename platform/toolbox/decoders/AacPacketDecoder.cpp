#include "platform/toolbox/decoders/AacPacketDecoder.h"

#include "platform/toolbox/decoders/Libav.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace toolbox::decoders {

namespace {

// The SBR decoder's output runs this many frames behind the core, at the output rate.
constexpr uint32_t kSbrDelay = 962;

class Bits {
public:
    explicit Bits(const std::vector<uint8_t>& b) : m_b(b) {}
    uint32_t get(unsigned n)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++m_pos) {
            const size_t byte = m_pos / 8;
            const unsigned bit = byte < m_b.size() ? (m_b[byte] >> (7 - m_pos % 8)) & 1u : 0u;
            v = v << 1 | bit;
        }
        return v;
    }
    size_t pos() const { return m_pos; }
    size_t left() const { return m_b.size() * 8 > m_pos ? m_b.size() * 8 - m_pos : 0; }

private:
    const std::vector<uint8_t>& m_b;
    size_t m_pos = 0;
};

class BitSink {
public:
    void put(uint32_t v, unsigned n)
    {
        for (unsigned i = n; i-- > 0; ++m_pos) {
            if (m_pos % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t(((v >> i) & 1) << (7 - m_pos % 8));
        }
    }
    std::vector<uint8_t> bytes;

private:
    size_t m_pos = 0;
};

const unsigned kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000, 7350, 0, 0, 0};

// What the decoder needs to know of an AudioSpecificConfig.
struct ConfigFacts {
    unsigned objectType = 0;
    unsigned coreRate = 0;
    unsigned channelConfig = 0;
    bool explicitSbr = false;  // an SBR object type or a sync extension that decides SBR
    size_t gaEnd = 0;          // bit position after the AAC core's specific config; 0: unknown
};

ConfigFacts readConfig(const std::vector<uint8_t>& asc)
{
    ConfigFacts f;
    Bits b(asc);
    auto objectType = [&] {
        const unsigned t = b.get(5);
        return t == 31 ? 32 + b.get(6) : t;
    };
    auto rate = [&] {
        const unsigned i = b.get(4);
        return i == 15 ? b.get(24) : kSampleRates[i];
    };
    f.objectType = objectType();
    f.coreRate = rate();
    f.channelConfig = b.get(4);
    if (f.objectType == 5 || f.objectType == 29) {
        f.explicitSbr = true;
        rate();
        f.objectType = objectType();
    }
    if (f.objectType != 2 && f.objectType != 4)
        return f;
    b.get(1);  // frame length flag
    if (b.get(1))
        b.get(14);  // core coder delay
    const bool extension = b.get(1);
    if (f.channelConfig == 0 || extension)
        return f;  // a program config element or extension fields follow: the end is not needed
    f.gaEnd = b.pos();
    if (b.left() >= 16 && b.get(11) == 0x2B7)
        f.explicitSbr = true;
    return f;
}

// The configuration with a sync extension saying "no SBR" behind its core part, so that the
// library decodes only the core whatever the packets carry.
std::vector<uint8_t> withoutSbr(const std::vector<uint8_t>& asc, const ConfigFacts& f)
{
    if (f.explicitSbr || f.gaEnd == 0 || f.objectType != 2)
        return asc;
    BitSink out;
    Bits in(asc);
    for (size_t i = 0; i < f.gaEnd; ++i)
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
    BitSink out;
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
    : m_av(libav()), m_channels(channels), m_frameLength(frameLength), m_outputRate(outputRate), m_coreOnly(coreOnly)
{
    if (!m_av)
        return;
    m_packet = m_av->packetAlloc();
    m_frame = m_av->frameAlloc();
}

AacPacketDecoder::~AacPacketDecoder()
{
    if (!m_av)
        return;
    close();
    m_av->frameFree(&m_frame);
    m_av->packetFree(&m_packet);
}

void AacPacketDecoder::close()
{
    if (m_av)
        m_av->freeContext(&m_context);
}

bool AacPacketDecoder::open()
{
    close();
    m_delayKnown = false;
    m_delay = m_skip = 0;
    m_layoutKey = ~uint64_t(0);
    if (!m_av)
        return false;
    const AVCodec* codec = m_av->findDecoder(AV_CODEC_ID_AAC);
    if (!codec || !m_packet || !m_frame || m_config.empty())
        return false;
    m_context = m_av->allocContext(codec);
    if (!m_context)
        return false;
    // The library's messages about damaged packets are not ours to print.
    m_context->log_level_offset = 1000;
    m_context->thread_count = 1;
    m_context->extradata = static_cast<uint8_t*>(m_av->mallocz(m_config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_context->extradata) {
        close();
        return false;
    }
    std::memcpy(m_context->extradata, m_config.data(), m_config.size());
    m_context->extradata_size = int(m_config.size());
    if (m_av->open(m_context, codec, nullptr) < 0) {
        close();
        return false;
    }
    return true;
}

bool AacPacketDecoder::configure(const std::vector<uint8_t>& asc)
{
    if (asc.empty())
        return false;
    const ConfigFacts facts = readConfig(asc);
    m_config = m_coreOnly ? withoutSbr(asc, facts) : asc;
    m_silence = silentAccessUnit(facts.channelConfig);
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

bool AacPacketDecoder::decodeUnit(const uint8_t* data, uint32_t size)
{
    if (!m_context || !data || size == 0)
        return false;
    // The library's bit reader may look a little past the end of a packet.
    uint8_t* copy = static_cast<uint8_t*>(m_av->malloc(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy)
        return false;
    std::memcpy(copy, data, size);
    std::memset(copy + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (m_av->packetFromData(m_packet, copy, int(size)) < 0) {
        m_av->free(copy);
        return false;
    }
    const int sent = m_av->sendPacket(m_context, m_packet);
    m_av->packetUnref(m_packet);
    if (sent < 0)
        return false;
    bool got = false;
    while (m_av->receiveFrame(m_context, m_frame) == 0) {
        got = !got && m_frame->nb_samples > 0 && m_frame->format == AV_SAMPLE_FMT_FLTP &&
              unsigned(m_frame->sample_rate) == m_outputRate && m_frame->ch_layout.nb_channels > 0;
        if (got)
            return true;
        m_av->frameUnref(m_frame);
    }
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
            return elementRank(m_av->channelFromIndex(&layout, a)) < elementRank(m_av->channelFromIndex(&layout, b));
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
    if (!decodeUnit(data, size)) {
        // An undecodable packet is replaced by silence of its length so later packets stay in time.
        const uint32_t drop = std::min(m_skip, m_frameLength);
        m_skip -= drop;
        appendSilence(m_frameLength - drop, out);
        return;
    }
    const unsigned frames = unsigned(m_frame->nb_samples);
    if (!m_delayKnown) {
        // Output at twice the core rate comes through the SBR decoder.
        const ConfigFacts facts = readConfig(m_asc);
        m_delay = unsigned(m_frame->sample_rate) == 2 * facts.coreRate ? kSbrDelay : 0;
        m_skip = m_delay;
        m_delayKnown = true;
    }
    m_frameLength = frames;
    mapChannels();
    const uint32_t drop = std::min<uint32_t>(m_skip, frames);
    m_skip -= drop;
    appendFrame(drop, frames - drop, out);
    m_av->frameUnref(m_frame);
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
        m_av->frameUnref(m_frame);
        owed -= n;
    }
    appendSilence(owed, out);
}

} // namespace toolbox::decoders

/*
 * Reads and writes AudioSpecificConfig bit by bit. readAacConfig() takes the fields strictly in
 * order, since earlier values decide which fields follow; the helpers share its BitReader and
 * leave it just past what they consumed. Reads beyond the end give zeros, so single steps need no
 * check and the final ok() tells whether the configuration was whole. One rate table serves both
 * directions, index to rate and rate to index.
 */
#include "platform/toolbox/engine/AacConfig.h"

#include "platform/toolbox/engine/Bits.h"

namespace toolbox {

namespace {

const unsigned kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Channels of the fixed channel configurations (0 for the reserved ones).
const unsigned kConfigChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 0, 0, 0, 7, 8, 24, 8, 0};

// Types above 30 use an escape: five bits of 31, then six more, so 31 followed by 2 gives 34.
unsigned objectTypeOf(BitReader& b)
{
    const unsigned t = b.get(5);
    return t == 31 ? 32 + b.get(6) : t;
}

unsigned rateOf(BitReader& b)
{
    const unsigned i = b.get(4);
    return i == 15 ? b.get(24) : kSampleRates[i];
}

// The channels a program config element describes; the reader stands at its instance tag.
unsigned readProgramConfig(BitReader& b)
{
    // These ten bits are skipped only to keep the position right; the element counts follow.
    b.get(4 + 2 + 4);  // element instance tag, object type, rate index
    const unsigned front = b.get(4), side = b.get(4), back = b.get(4), lfe = b.get(2), assoc = b.get(3),
                   cc = b.get(4);
    for (int mixdown = 0; mixdown < 2; ++mixdown)
        if (b.get(1))
            b.get(4);
    if (b.get(1))
        b.get(3);  // matrix mixdown
    unsigned channels = lfe;
    // The top bit of the five marks a pair: two front elements, single and pair, one back pair and
    // one LFE make 1 + 2 + 2 + 1 = 6 channels.
    for (unsigned i = 0; i < front + side + back; ++i)
        channels += b.get(5) >> 4 ? 2 : 1;  // is-pair flag, then the tag
    for (unsigned i = 0; i < lfe + assoc; ++i)
        b.get(4);
    for (unsigned i = 0; i < cc; ++i)
        b.get(5);
    // The boundary is counted from the start of the configuration, not of this element.
    b.byteAlign();
    const unsigned comment = b.get(8);
    for (unsigned i = 0; i < comment; ++i)
        b.get(8);
    return channels;
}

bool isGeneralAudio(unsigned t)
{
    return (t >= 1 && t <= 4) || t == 6 || t == 7 || (t >= 17 && t <= 23);
}

} // namespace

unsigned aacSampleRate(unsigned index) { return index < 16 ? kSampleRates[index] : 0; }

int aacSampleRateIndex(double rate)
{
    // Stops before the three zero entries, so a rate of 0 gives -1; the match is exact.
    for (int i = 0; i < 13; ++i)
        if (double(kSampleRates[i]) == rate)
            return i;
    return -1;
}

unsigned aacChannelConfigFor(unsigned channels)
{
    if (channels >= 1 && channels <= 6)
        return channels;
    return channels == 7 ? 11 : channels == 8 ? 7 : 0;
}

std::vector<uint8_t> makeAacConfig(unsigned objectType, double rate, unsigned channelConfig)
{
    const int index = aacSampleRateIndex(rate);
    if (index < 0 || objectType < 1 || objectType > 30 || channelConfig > 15)
        return {};
    // Type 2 at 44100 (index 4) with configuration 2 gives 00010 0100 0010 000, the bytes 0x12
    // 0x10.
    BitWriter w;
    w.put(objectType, 5);
    w.put(unsigned(index), 4);
    w.put(channelConfig, 4);
    w.put(0, 3);  // 1024 frames, no core coder, no extension
    return w.bytes;
}

bool readAacConfig(const std::vector<uint8_t>& asc, AacConfig* c)
{
    *c = AacConfig{};
    if (asc.empty())
        return false;
    BitReader b(asc);
    unsigned type = objectTypeOf(b);
    c->coreRate = rateOf(b);
    c->channelConfig = b.get(4);
    c->channels = kConfigChannels[c->channelConfig];
    if (type == 5 || type == 29) {
        // Hierarchical signalling: the extension's rate, then the core's object type.
        c->sbrSignalled = c->sbr = true;
        c->ps = type == 29;
        c->outputRate = rateOf(b);
        type = objectTypeOf(b);
    }
    c->objectType = type;
    // Other object types have a specific part that is not parsed, so coreEnd stays 0.
    if (!isGeneralAudio(type)) {
        c->complete = b.ok();
        return true;
    }
    b.get(1);  // frame length flag
    if (b.get(1))
        b.get(14);  // core coder delay
    const bool extension = b.get(1);
    if (c->channelConfig == 0)
        c->channels = readProgramConfig(b);
    if (type == 6 || type == 20)
        b.get(3);  // layer number
    if (extension) {
        if (type == 22)
            b.get(5 + 11);
        if (type == 17 || type == 19 || type == 20 || type == 23)
            b.get(3);
        b.get(1);  // extension flag 3
    }
    c->coreEnd = b.pos();
    // Values 2 and 3 end the reading here, before any search for an extension.
    if (type >= 17 && b.get(2) >= 2) {  // error protection config
        c->complete = b.ok();
        return true;
    }
    // Backward-compatible signalling after the core's part.
    if (!c->sbrSignalled && b.left() >= 16 && b.get(11) == 0x2B7 && objectTypeOf(b) == 5) {
        // The condition has consumed 16 bits, for example 0x56 0xE5: 0x2B7 in eleven bits, then
        // type 5. A zero flag next still counts as signalled: it says there is no SBR.
        c->sbrSignalled = true;
        c->sbr = b.get(1);
        if (c->sbr) {
            c->outputRate = rateOf(b);
            if (b.left() >= 12 && b.get(11) == 0x548)
                c->ps = b.get(1);
        }
    }
    c->complete = b.ok();
    return true;
}

} // namespace toolbox

#include "platform/toolbox/alac/AlacEncoder.h"

#include "platform/toolbox/alac/AlacBits.h"
#include "platform/toolbox/alac/AlacRice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace alac {
namespace {

constexpr unsigned kMixBits = 2;
constexpr unsigned kPbFactor = 4;
constexpr unsigned kMaxPredictorOrder = 8;

// Low bytes at 24 and 32 bits are passed through verbatim, which keeps the predictor's sums
// inside 32 bits.
unsigned bytesShiftedFor(unsigned depth) { return depth == 32 ? 2 : depth == 24 ? 1 : 0; }

void writeElementHeader(BitWriter& out, ElementType type, unsigned instance, uint32_t frames,
                        unsigned bytesShifted, bool verbatim)
{
    out.put(type, 3);
    out.put(instance, 4);
    out.put(0, 12);
    const bool partial = frames != kFramesPerPacket;
    out.put(partial, 1);
    out.put(bytesShifted, 2);
    out.put(verbatim, 1);
    if (partial)
        out.put(frames, 32);
}

} // namespace

Encoder::Encoder(unsigned channels, unsigned bitDepth, uint32_t sampleRate)
    : m_channels(channels), m_bytesShifted(bytesShiftedFor(bitDepth)), m_designer(kMaxPredictorOrder)
{
    m_config.bitDepth = uint8_t(bitDepth);
    m_config.numChannels = uint8_t(channels);
    m_config.sampleRate = sampleRate;
    m_config.maxFrameBytes = alac::maxPacketBytes(channels, bitDepth);
    m_samples.resize(2 * kFramesPerPacket);
    m_residuals.resize(2 * kFramesPerPacket);
    m_lowBits.resize(2 * kFramesPerPacket);
    // A compressed element can exceed its verbatim size (escaped Rice values): room for 48 bits a
    // sample of two channels.
    m_scratch.resize(2 * kFramesPerPacket * 6 + 1024);
}

size_t Encoder::encodePacket(const int32_t* input, uint32_t frames, uint8_t* out)
{
    if (frames == 0 || frames > kFramesPerPacket)
        return 0;
    BitWriter writer(out, m_config.maxFrameBytes);
    const ElementMap map = elementsFor(m_channels);
    unsigned channel = 0;
    unsigned sceTag = 0, cpeTag = 0, lfeTag = 0;
    for (unsigned e = 0; e < map.count; ++e) {
        const ElementType type = map.types[e];
        const unsigned n = type == kCPE ? 2 : 1;
        const unsigned tag = type == kCPE ? cpeTag++ : type == kLFE ? lfeTag++ : sceTag++;
        encodeElement(writer, type, tag, channel, n, input, frames);
        channel += n;
    }
    writer.put(kEND, 3);
    writer.align();
    return writer.byteCount();
}

namespace {

inline uint32_t magnitude(int32_t v) { return uint32_t(v < 0 ? -v : v); }

// Sums of magnitudes of second differences, a cheap stand-in for how well a channel predicts, of
// L, R, S = L - R and U_k = R + (k S >> 2) for k = 1..3, in one pass that shares the loads. The
// index is a size_t so that i - 1 and i - 2 are plain neighbours in memory and the loop
// vectorises; the sums are exact, so their order does not matter.
struct StereoCosts {
    uint64_t l = 0, r = 0, s = 0, u[4] = {};
};

StereoCosts stereoCosts(const int32_t* l, const int32_t* r, size_t n)
{
    StereoCosts c;
    size_t i = 2;
    while (i < n) {
        // Blocks short enough that 32-bit partial sums of 23-bit terms cannot overflow.
        const size_t end = std::min(n, i + 256);
        uint32_t bl = 0, br = 0, bs = 0, b1 = 0, b2 = 0, b3 = 0;
        for (; i < end; ++i) {
            const int32_t s0 = l[i] - r[i], s1 = l[i - 1] - r[i - 1], s2 = l[i - 2] - r[i - 2];
            const int32_t dl = l[i] - 2 * l[i - 1] + l[i - 2];
            const int32_t dr = r[i] - 2 * r[i - 1] + r[i - 2];
            bl += magnitude(dl);
            br += magnitude(dr);
            bs += magnitude(s0 - 2 * s1 + s2);
            b1 += magnitude(dr + ((s0 >> kMixBits) - 2 * (s1 >> kMixBits) + (s2 >> kMixBits)));
            b2 += magnitude(dr + (((s0 * 2) >> kMixBits) - 2 * ((s1 * 2) >> kMixBits) + ((s2 * 2) >> kMixBits)));
            b3 += magnitude(dr + (((s0 * 3) >> kMixBits) - 2 * ((s1 * 3) >> kMixBits) + ((s2 * 3) >> kMixBits)));
        }
        c.l += bl;
        c.r += br;
        c.s += bs;
        c.u[1] += b1;
        c.u[2] += b2;
        c.u[3] += b3;
    }
    return c;
}

} // namespace

void Encoder::chooseStereoMix(const int32_t* l, const int32_t* r, uint32_t frames, int* mixRes)
{
    // Cost of each candidate pair: (L, R) unmixed, or (R + k/4 (L - R), L - R) for k = 1..4
    // (k = 4 gives L itself).
    const StereoCosts c = stereoCosts(l, r, frames);
    const uint64_t costL = c.l, costR = c.r, costS = c.s;
    const uint64_t costU[5] = {0, c.u[1], c.u[2], c.u[3], costL};
    uint64_t best = costL + costR;
    *mixRes = 0;
    for (int k = 1; k <= 4; ++k) {
        if (costU[k] + costS < best) {
            best = costU[k] + costS;
            *mixRes = k;
        }
    }
}

void Encoder::encodeElement(BitWriter& out, ElementType type, unsigned instance, unsigned first,
                            unsigned channels, const int32_t* input, uint32_t frames)
{
    const unsigned depth = m_config.bitDepth;
    const unsigned shiftBits = m_bytesShifted * 8;
    const unsigned chanBits = depth - shiftBits + (channels - 1);
    const uint32_t lowMask = shiftBits ? (1u << shiftBits) - 1 : 0;

    // De-interleave into predictor input, splitting off the low bits.
    for (unsigned c = 0; c < channels; ++c) {
        int32_t* x = m_samples.data() + c * kFramesPerPacket;
        uint32_t* low = m_lowBits.data() + c * kFramesPerPacket;
        const int32_t* in = input + first + c;
        const unsigned down = 32 - depth;
        if (shiftBits == 0) {
            for (uint32_t i = 0; i < frames; ++i)
                x[i] = in[size_t(i) * m_channels] >> down;
            continue;
        }
        for (uint32_t i = 0; i < frames; ++i) {
            const int32_t v = in[size_t(i) * m_channels] >> down;
            low[i] = uint32_t(v) & lowMask;
            x[i] = v >> shiftBits;
        }
    }
    int mixRes = 0;
    if (channels == 2) {
        int32_t* l = m_samples.data();
        int32_t* r = m_samples.data() + kFramesPerPacket;
        chooseStereoMix(l, r, frames, &mixRes);
        if (mixRes != 0) {
            for (uint32_t i = 0; i < frames; ++i) {
                const int32_t v = l[i] - r[i];
                l[i] = r[i] + ((v * mixRes) >> kMixBits);
                r[i] = v;
            }
        }
    }

    ChannelPlan plans[2];
    for (unsigned c = 0; c < channels; ++c) {
        ChannelPlan& p = plans[c];
        p.samples = m_samples.data() + c * kFramesPerPacket;
        p.residuals = m_residuals.data() + c * kFramesPerPacket;
        p.predictor = m_designer.design(p.samples, frames);
        int16_t coefs[kMaxOrder];
        std::memcpy(coefs, p.predictor.coefs, sizeof coefs);
        bool exact = predictResiduals(p.samples, p.residuals, frames, coefs, p.predictor.order, p.predictor.shift, chanBits);
        if (!exact && p.predictor.order != 0 && p.predictor.shift > 9) {
            // Sums too large for every decoder to agree on: coarser coefficients keep them smaller.
            quantize(p.predictor, 9);
            std::memcpy(coefs, p.predictor.coefs, sizeof coefs);
            exact = predictResiduals(p.samples, p.residuals, frames, coefs, p.predictor.order, p.predictor.shift, chanBits);
        }
        if (!exact) {
            // Still too large: first differences need no sums at all.
            p.predictor.order = kFirstDifferenceOrder;
            predictResiduals(p.samples, p.residuals, frames, coefs, p.predictor.order, p.predictor.shift, chanBits);
        }
    }

    BitWriter trial(m_scratch.data(), m_scratch.size());
    writeElementHeader(trial, type, instance, frames, m_bytesShifted, false);
    trial.put(mixRes ? kMixBits : 0, 8);
    trial.put(uint32_t(mixRes), 8);
    for (unsigned c = 0; c < channels; ++c) {
        const PredictorChoice& pc = plans[c].predictor;
        const unsigned order = pc.order;
        trial.put(0, 4);  // prediction mode: plain
        trial.put(pc.shift, 4);
        trial.put(kPbFactor, 3);
        trial.put(order, 5);
        if (order != kFirstDifferenceOrder)
            for (unsigned k = 0; k < order; ++k)
                trial.put(uint16_t(pc.coefs[order - 1 - k]), 16);  // most recent first
    }
    if (shiftBits) {
        // Gathered into 32-bit words: one write per word instead of one per sample.
        const uint32_t* low0 = m_lowBits.data();
        const uint32_t* low1 = m_lowBits.data() + kFramesPerPacket;
        uint64_t pending = 0;
        unsigned pendingBits = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            pending = (pending << shiftBits) | low0[i];
            if (channels == 2)
                pending = (pending << shiftBits) | low1[i];
            pendingBits += shiftBits * channels;
            if (pendingBits >= 32) {
                pendingBits -= 32;
                trial.putFitting(uint32_t(pending >> pendingBits), 32);
            }
        }
        trial.put(uint32_t(pending), pendingBits);
    }
    const RiceParams rice{m_config.pb * kPbFactor / 4, m_config.mb, m_config.kb, chanBits};
    for (unsigned c = 0; c < channels; ++c)
        riceEncode(trial, plans[c].residuals, frames, rice);

    const size_t verbatimBits = 23 + (frames != kFramesPerPacket ? 32 : 0) + size_t(frames) * channels * depth;
    if (trial.bitCount() >= verbatimBits || trial.overflowed()) {
        writeVerbatim(out, type, instance, first, channels, input, frames);
        return;
    }
    // Append the trial bits to the packet.
    const size_t bits = trial.bitCount();
    trial.align();
    const uint8_t* src = m_scratch.data();
    const size_t words = bits / 32;
    for (size_t i = 0; i < words; ++i)
        out.put(uint32_t(src[4 * i]) << 24 | uint32_t(src[4 * i + 1]) << 16 | uint32_t(src[4 * i + 2]) << 8 | src[4 * i + 3], 32);
    size_t whole = bits / 8;
    for (size_t i = words * 4; i < whole; ++i)
        out.put(src[i], 8);
    if (bits % 8)
        out.put(src[whole] >> (8 - bits % 8), unsigned(bits % 8));
}

void Encoder::writeVerbatim(BitWriter& out, ElementType type, unsigned instance, unsigned first,
                            unsigned channels, const int32_t* input, uint32_t frames)
{
    const unsigned depth = m_config.bitDepth;
    // Decoders ignore the shift of a verbatim element, but some size their sample width from it
    // first and refuse 33 bits: a 32-bit pair announces the shift of its compressed form.
    writeElementHeader(out, type, instance, frames, depth == 32 && channels == 2 ? m_bytesShifted : 0, true);
    for (uint32_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            out.put(uint32_t(input[size_t(i) * m_channels + first + c] >> (32 - depth)), depth);
}

} // namespace alac

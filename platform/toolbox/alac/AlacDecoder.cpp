/*
 * Turns a compressed packet into interleaved samples, element by element until the end tag.
 * configure() has to succeed first, because it sets the limits and sizes the work buffers that
 * decodeElement() relies on. A verbatim element goes straight to the output; a compressed one
 * passes through Rice decoding, prediction, stereo unmixing and the return of its low bits. The
 * work buffers are overwritten by the next compressed element, so one Decoder cannot serve two
 * packets at once.
 */
#include "platform/toolbox/alac/AlacDecoder.h"

#include "platform/toolbox/alac/AlacBits.h"
#include "platform/toolbox/alac/AlacPredictor.h"
#include "platform/toolbox/alac/AlacRice.h"

#include <cstring>

namespace alac {

bool Decoder::configure(const Config& config)
{
    if (config.numChannels < 1 || config.numChannels > kMaxChannels || config.frameLength == 0 ||
        config.frameLength > 65536)
        return false;
    if (config.bitDepth != 16 && config.bitDepth != 20 && config.bitDepth != 24 && config.bitDepth != 32)
        return false;
    m_config = config;
    // An element has at most two channels, so each buffer holds two planes, the second starting at
    // frameLength. A refused configuration returns before this point and leaves the earlier one in
    // force.
    m_residuals.assign(2 * size_t(config.frameLength), 0);
    m_samples.assign(2 * size_t(config.frameLength), 0);
    m_lowBits.assign(2 * size_t(config.frameLength), 0);
    m_configured = true;
    return true;
}

bool Decoder::decodePacket(const uint8_t* data, size_t size, int32_t* out, uint32_t* frames)
{
    if (!m_configured || !data || size == 0)
        return false;
    BitReader in(data, size);
    unsigned channel = 0;
    uint32_t packetFrames = 0;
    bool first = true;
    for (;;) {
        if (in.bitsLeft() < 3)
            return false;
        const unsigned type = in.get(3);
        if (type == kEND)
            break;
        switch (type) {
        case kSCE:
        case kLFE:
        case kCPE: {
            const unsigned n = type == kCPE ? 2 : 1;
            // Keeps an element from writing past its frame's slots in the interleaved output.
            if (channel + n > m_config.numChannels)
                return false;
            uint32_t f = 0;
            if (!decodeElement(in, n, channel, out, &f))
                return false;
            // The elements of a packet share one timeline, so their frame counts must agree.
            if (!first && f != packetFrames)
                return false;
            packetFrames = f;
            first = false;
            channel += n;
            break;
        }
        case kDSE: {
            in.skip(4);
            const bool align = in.get(1);
            unsigned count = in.get(8);
            // 255 announces a second length byte: 255 followed by 10 skips 265 bytes.
            if (count == 255)
                count += in.get(8);
            if (align)
                in.alignToByte();
            in.skip(size_t(count) * 8);
            break;
        }
        case kFIL: {
            unsigned count = in.get(4);
            // Here the escape overlaps by one: 15 followed by 20 skips 34 bytes.
            if (count == 15)
                count += in.get(8) - 1;
            in.skip(size_t(count) * 8);
            break;
        }
        default:
            return false;  // coupling channels and program configurations are not used by this codec
        }
        if (in.overrun())
            return false;
    }
    // An end tag that comes before the configured channels are filled makes the packet invalid, as
    // some output slots would be unwritten.
    if (channel != m_config.numChannels || first)
        return false;
    *frames = packetFrames;
    return true;
}

bool Decoder::decodeElement(BitReader& in, unsigned channels, unsigned firstChannel, int32_t* out,
                            uint32_t* framesOut)
{
    const unsigned depth = m_config.bitDepth;
    const unsigned stride = m_config.numChannels;
    in.skip(4 + 12);  // instance tag, unused bits
    const bool partial = in.get(1);
    const unsigned bytesShifted = in.get(2);
    const bool verbatim = in.get(1);
    uint32_t frames = m_config.frameLength;
    if (partial)
        frames = in.get(32);
    // A partial element brings its own frame count from the stream. It may shorten the packet but
    // not exceed the size the buffers were given.
    if (in.overrun() || frames == 0 || frames > m_config.frameLength)
        return false;
    *framesOut = frames;
    const unsigned down = 32 - depth;

    if (verbatim) {
        if (in.bitsLeft() < uint64_t(frames) * channels * depth)
            return false;
        for (uint32_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < channels; ++c)
                out[size_t(i) * stride + firstChannel + c] = int32_t(uint32_t(in.getSigned(depth)) << down);
        return true;
    }

    const unsigned shiftBits = bytesShifted * 8;
    if (shiftBits >= depth)
        return false;
    // A pair needs one more bit, because the difference of two samples can be twice as large. A
    // 24-bit pair with one byte split off works at 24 - 8 + 1 = 17 bits.
    const unsigned chanBits = depth - shiftBits + (channels - 1);
    if (chanBits > 32)
        return false;
    const unsigned mixBits = in.get(8);
    const int mixRes = int8_t(in.get(8));
    struct Params {
        unsigned mode, shift, pbFactor, order;
        int16_t coefs[32];
    } params[2];
    for (unsigned c = 0; c < channels; ++c) {
        Params& p = params[c];
        p.mode = in.get(4);
        p.shift = in.get(4);
        p.pbFactor = in.get(3);
        p.order = in.get(5);
        if ((p.mode != 0 && p.mode != 15) || (p.shift == 0 && p.order != 0 && p.order != kFirstDifferenceOrder))
            return false;
        // Coefficients arrive most recent first and are stored reversed: with order 4 the first
        // one read goes to index 3.
        if (p.order != kFirstDifferenceOrder)
            for (unsigned k = 0; k < p.order; ++k)
                p.coefs[p.order - 1 - k] = int16_t(in.get(16));
    }
    if (in.overrun() || mixBits > 31)
        return false;
    // The low bits sit between the parameters and the residuals, interleaved by frame, so they
    // must be read now and kept until the output step.
    if (shiftBits) {
        if (in.bitsLeft() < uint64_t(frames) * channels * shiftBits)
            return false;
        for (uint32_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < channels; ++c)
                m_lowBits[c * size_t(m_config.frameLength) + i] = in.get(shiftBits);
    }
    for (unsigned c = 0; c < channels; ++c) {
        const Params& p = params[c];
        int32_t* res = m_residuals.data() + c * size_t(m_config.frameLength);
        int32_t* x = m_samples.data() + c * size_t(m_config.frameLength);
        const RiceParams rice{m_config.pb * p.pbFactor / 4, m_config.mb, m_config.kb, chanBits};
        if (!riceDecode(in, res, frames, rice) || in.overrun())
            return false;
        int16_t coefs[32];
        std::memcpy(coefs, p.coefs, sizeof coefs);
        if (p.mode == 15) {
            // Residuals of a first-difference stage come first.
            reconstructSamples(res, res, frames, nullptr, kFirstDifferenceOrder, 0, chanBits);
        }
        reconstructSamples(res, x, frames, coefs, p.order, p.shift, chanBits);
    }

    int32_t* a = m_samples.data();
    int32_t* b = m_samples.data() + m_config.frameLength;
    if (channels == 2 && mixRes != 0) {
        for (uint32_t i = 0; i < frames; ++i) {
            const int32_t v = b[i];
            // Undoes the encoder's mix, where b holds L - R. With L = 10, R = 3, mixRes 1 and
            // mixBits 2, a is 3 + (7 >> 2) = 4; this gives R = 4 - 1 = 3, then L = 3 + 7 = 10. The
            // shift must round as the encoder's does.
            const int32_t r = int32_t(uint32_t(a[i]) - uint32_t((int64_t(v) * mixRes) >> mixBits));
            a[i] = int32_t(uint32_t(r) + uint32_t(v));
            b[i] = r;
        }
    }
    for (unsigned c = 0; c < channels; ++c) {
        const int32_t* x = m_samples.data() + c * size_t(m_config.frameLength);
        const uint32_t* low = m_lowBits.data() + c * size_t(m_config.frameLength);
        int32_t* o = out + firstChannel + c;
        if (shiftBits) {
            for (uint32_t i = 0; i < frames; ++i)
                o[size_t(i) * stride] = int32_t(((uint32_t(x[i]) << shiftBits) | low[i]) << down);
        } else {
            for (uint32_t i = 0; i < frames; ++i)
                o[size_t(i) * stride] = int32_t(uint32_t(x[i]) << down);
        }
    }
    return true;
}

} // namespace alac

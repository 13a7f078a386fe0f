/*
 * Turns decoded frames, planar or interleaved, into one interleaved run of little-endian samples.
 * outputSampleBytes picks the byte width once for a stream, and packFrame then applies it to each
 * frame. The work goes channel by channel, each one filling its own slots of the output, with the
 * sample type chosen by template.
 */
#include "platform/tak/PcmPacking.h"

#include <cstring>

namespace takdeco {

int outputSampleBytes(AVSampleFormat format, int bits)
{
    // Planar formats fold into their packed twins, so each case covers both layouts.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        return bits >= 1 && bits <= 8 ? 1 : 0;
    case AV_SAMPLE_FMT_S16:
        return bits >= 9 && bits <= 16 ? 2 : 0;
    case AV_SAMPLE_FMT_S32:
        // Rounds up to whole bytes: 20 and 24 bits take 3, 25 bits take 4.
        return bits >= 17 && bits <= 32 ? (bits + 7) / 8 : 0;
    default:
        return 0;
    }
}

namespace {

// One channel's samples (every step-th of source, starting at source) into every
// channels-th slot of out.
template <typename Sample>
void packChannel(const Sample* source, int step, int count, int channels, int bytesPerSample, uint8_t* out)
{
    constexpr int sourceBytes = int(sizeof(Sample));
    // For 24-bit output from 32-bit samples drop is 1: 0x12345600 is written as 56 34 12.
    const int drop = sourceBytes - bytesPerSample; // low bytes that the width leaves out
    const size_t stride = size_t(channels) * size_t(bytesPerSample);
    for (int i = 0; i < count; ++i, source += step, out += stride) {
        // Little-endian bytes of the sample, the low ones dropped.
        const auto value = uint32_t(*source);
        // Shifting the unsigned value gives the same bytes on any host byte order.
        for (int b = 0; b < bytesPerSample; ++b)
            out[b] = uint8_t(value >> (8 * (b + drop)));
    }
}

template <typename Sample>
void packSamples(const AVFrame& frame, bool planar, int channels, int bytesPerSample, uint8_t* out)
{
    for (int c = 0; c < channels; ++c) {
        // Planar data has one plane per channel, read with step 1; interleaved data has a single
        // plane, entered at sample c and read with step channels. extended_data is used because
        // data holds only eight planes.
        const auto* source = planar ? reinterpret_cast<const Sample*>(frame.extended_data[c])
                                    : reinterpret_cast<const Sample*>(frame.extended_data[0]) + c;
        // In 24-bit stereo the second channel starts at byte 3 and advances 6 bytes at a time.
        packChannel(source, planar ? 1 : channels, frame.nb_samples, channels, bytesPerSample,
                    out + size_t(c) * size_t(bytesPerSample));
    }
}

} // namespace

void packFrame(const AVFrame& frame, int channels, int bytesPerSample, uint8_t* out)
{
    const auto format = AVSampleFormat(frame.format);
    const bool planar = av_sample_fmt_is_planar(format);
    const size_t total = size_t(frame.nb_samples) * size_t(channels) * size_t(bytesPerSample);
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        // Interleaved 8-bit samples already have the output layout.
        if (!planar)
            std::memcpy(out, frame.extended_data[0], total);
        else
            packSamples<uint8_t>(frame, true, channels, 1, out);
        break;
    case AV_SAMPLE_FMT_S16:
        packSamples<int16_t>(frame, planar, channels, bytesPerSample, out);
        break;
    // Only 32-bit formats remain here, given the precondition on the format.
    default:
        packSamples<int32_t>(frame, planar, channels, bytesPerSample, out);
        break;
    }
}

} // namespace takdeco

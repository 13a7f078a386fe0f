/*
 * Surrounds the audio with extra frames before encoding and drops early packets afterwards. On the
 * input side, readSamples and borrowSamples run m_prepare, which fills the queue and says how many
 * frames may leave; it starts as preparePadded and switches to prepareBuffered for good once the
 * source ends. On the output side, m_write_proc discards packets by a rule that depends on the
 * codec. The lead-in length, the dropped packets and getGaplessInfo rest on the same arithmetic
 * and must change together. Samples are interleaved floats throughout.
 */
#include "coreaudio/CoreAudioPaddedEncoder.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kOrder = 32;
constexpr size_t kMinFramesForPrediction = 64;
constexpr UInt32 kEncoderPriming = 2112;
constexpr size_t kSlackPackets = 4;
} // namespace

namespace util {

void computeLPC(const float* x, float* coefficients, int length, int stride)
{
    double r[kOrder + 1];
    for (int k = 0; k <= kOrder; ++k) {
        double sum = 0;
        for (int n = k; n < length; ++n)
            sum += double(x[size_t(n) * stride]) * x[size_t(n - k) * stride];
        // The scale matters because the floor g below has an absolute part: a channel whose
        // squares sum to less than about 0.107 counts as silent.
        r[k] = sum * (1.0 / 1073741824.0);
    }
    double a[kOrder] = {};
    const double g = r[0] * 1e-9 + 1e-10;
    double e = r[0] * 1.0000000001;
    for (int j = 0; j < kOrder; ++j) {
        // Stops when the remaining error is negligible, and also on NaN, which fails the
        // comparison. Silence stops at j = 0 with all coefficients zero, so it is continued as
        // silence.
        if (!(e >= g)) {
            for (int i = j; i < kOrder; ++i)
                a[i] = 0;
            break;
        }
        double acc = r[j + 1];
        for (int i = 0; i < j; ++i)
            acc += a[i] * r[j - i];
        double q = -acc / e;
        // Updates in place, pairing coefficients from both ends so that neither old value is lost.
        // An odd j leaves a middle one that pairs with itself: j = 3 combines a[0] with a[2] and
        // scales a[1].
        for (int i = 0; i < j / 2; ++i) {
            double lo = a[i], hi = a[j - 1 - i];
            a[i] = lo + q * hi;
            a[j - 1 - i] = hi + q * lo;
        }
        if (j & 1)
            a[(j - 1) / 2] *= 1 + q;
        a[j] = q;
        e *= 1 - q * q;
    }
    double w = 1;
    for (int k = 0; k < kOrder; ++k) {
        // The factors run from 0.99 down to about 0.725 for the last coefficient. This draws the
        // predictor's poles inward, so a long extension fades out instead of ringing on.
        w *= 0.99;
        coefficients[k] = float(a[k] * w);
    }
}

} // namespace util

CoreAudioPaddedEncoder::CoreAudioPaddedEncoder(const AudioConverterXX& converter, UInt32 numPriming)
    : CoreAudioEncoder(converter), m_fifo(256, m_input_desc.mChannelsPerFrame),
      m_num_priming(numPriming), m_prepare(&CoreAudioPaddedEncoder::preparePadded),
      m_write_proc(m_output_desc.mFormatID == kAudioFormatMPEG4AAC
                       ? &CoreAudioPaddedEncoder::writeSamplesLC
                       : &CoreAudioPaddedEncoder::writeSamplesHE),
      m_frames_per_packet(m_output_desc.mFramesPerPacket),
      m_channels(m_input_desc.mChannelsPerFrame)
{
}

size_t CoreAudioPaddedEncoder::readSamples(void* buffer, size_t nframes)
{
    const size_t take = (this->*m_prepare)(nframes);
    std::memcpy(buffer, m_fifo.readPointer(), take * m_channels * sizeof(float));
    m_fifo.advanceRead(UInt32(take));
    return take;
}

size_t CoreAudioPaddedEncoder::borrowSamples(size_t nframes, const void** data)
{
    // The frames stay where they are until the next call makes room in the queue.
    const size_t take = (this->*m_prepare)(nframes);
    *data = m_fifo.readPointer();
    m_fifo.advanceRead(UInt32(take));
    return take;
}

void CoreAudioPaddedEncoder::writeSamples(const void* data, size_t nbytes, size_t nframes)
{
    (this->*m_write_proc)(data, nbytes, nframes);
}

size_t CoreAudioPaddedEncoder::readFully(float* dst, size_t nframes)
{
    size_t total = 0;
    while (total < nframes) {
        size_t n = m_src->readSamples(dst + total * m_channels, nframes - total);
        // Only a zero read ends the loop, so a short total means the source ran out. Later calls
        // ask it again, and it must go on answering 0.
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

void CoreAudioPaddedEncoder::appendPrediction(const float* history, size_t frames, size_t count)
{
    m_fifo.reserve(UInt32(count));
    float* out = m_fifo.writePointer();
    if (frames < kMinFramesForPrediction) {
        std::fill(out, out + count * m_channels, 0.0f);
        m_fifo.advanceWrite(UInt32(count));
        return;
    }
    // Holds one channel's last 32 samples followed by the predicted ones, so from the 33rd on a
    // prediction rests entirely on earlier predictions.
    std::vector<float> work(kOrder + count);
    float a[kOrder];
    for (unsigned ch = 0; ch < m_channels; ++ch) {
        util::computeLPC(history + ch, a, int(frames), int(m_channels));
        for (int i = 0; i < kOrder; ++i)
            work[i] = history[(frames - kOrder + i) * m_channels + ch];
        for (size_t n = 0; n < count; ++n) {
            float* h = &work[kOrder + n];
            float y = 0;
            for (int k = 0; k < kOrder; ++k)
                y += a[k] * h[-1 - k];
            *h = -y;
            out[n * m_channels + ch] = *h;
        }
    }
    m_fifo.advanceWrite(UInt32(count));
}

size_t CoreAudioPaddedEncoder::preparePadded(size_t n)
{
    const size_t F = m_frames_per_packet, H = F / 2;
    if (!m_started) {
        m_started = true;
        // For AAC-LC with F = 1024 this is m_num_priming + 448 zeros. With 512 predicted frames
        // and the encoder's 2112, the audio starts m_num_priming + 3072 frames in, and dropping
        // three packets leaves m_num_priming. In the other case zeros and prediction together fill
        // one packet, matching the one writeSamplesHE drops.
        size_t Z = m_output_desc.mFormatID == kAudioFormatMPEG4AAC
                       ? m_num_priming + 3 * F - H - kEncoderPriming
                       : H;
        std::vector<float> head(H * m_channels);
        size_t g = readFully(head.data(), H);
        m_fifo.reserve(UInt32(Z + H + g));
        std::fill(m_fifo.writePointer(), m_fifo.writePointer() + Z * m_channels, 0.0f);
        m_fifo.advanceWrite(UInt32(Z));
        if (g < kMinFramesForPrediction) {
            appendPrediction(nullptr, 0, H);
        } else {
            // Predict backwards in time: reverse the head, extend it, reverse the extension.
            std::vector<float> reversed(g * m_channels);
            for (size_t i = 0; i < g; ++i)
                std::memcpy(&reversed[i * m_channels], &head[(g - 1 - i) * m_channels],
                            m_channels * sizeof(float));
            appendPrediction(reversed.data(), g, H);
            float* ext = m_fifo.writePointer() - H * m_channels;
            for (size_t i = 0; i < H / 2; ++i)
                std::swap_ranges(ext + i * m_channels, ext + (i + 1) * m_channels,
                                 ext + (H - 1 - i) * m_channels);
        }
        m_fifo.reserve(UInt32(g));
        std::memcpy(m_fifo.writePointer(), head.data(), g * m_channels * sizeof(float));
        m_fifo.advanceWrite(UInt32(g));
    }
    size_t available = m_fifo.count();
    // One packet is held back so that there is signal to predict from when the source ends. With
    // AAC-LC, m_num_priming 2112 and a long input, the first request for 1024 frames finds 3584
    // queued, needs 2048 and reads nothing more.
    if (available < n + F) {
        size_t want = n + F - available;
        // Room for a few more packets than asked, so the held look-ahead moves to the front of
        // the queue only every few calls rather than on each.
        if (m_fifo.room() < want)
            m_fifo.reserve(UInt32(want + kSlackPackets * F));
        size_t got = readFully(m_fifo.writePointer(), want);
        m_fifo.advanceWrite(UInt32(got));
        // A short read does not count as the end; that is noticed by the next read that returns
        // nothing.
        if (got == 0) {
            // End of input: extend the tail by one packet of prediction and drain.
            size_t a = m_fifo.count();
            // Copied because appendPrediction reserves room before it reads the history, which can
            // move the queue's contents from under a pointer into it.
            std::vector<float> tail(m_fifo.readPointer(), m_fifo.readPointer() + a * m_channels);
            appendPrediction(tail.data(), a, F);
            m_prepare = &CoreAudioPaddedEncoder::prepareBuffered;
            return std::min<size_t>(m_fifo.count(), std::min(a + F, n));
        }
    }
    available = m_fifo.count();
    return std::min(available > F ? available - F : 0, n);
}

size_t CoreAudioPaddedEncoder::prepareBuffered(size_t n)
{
    return std::min<size_t>(n, m_fifo.count());
}

void CoreAudioPaddedEncoder::writeSamplesLC(const void* data, size_t nbytes, size_t nframes)
{
    // Packets go out one call late; the first three only carry the padding and are dropped,
    // and the last stays held.
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (m_holding) {
        // The count runs one behind the calls: the fifth call releases the fourth packet, the
        // first to be written.
        if (++m_packet_count >= 4) {
            m_sink->writeSamples(m_held_packet.data(), m_held_packet.size(), nframes);
            countWritten(m_held_packet.size(), nframes);
        }
    }
    m_held_packet.assign(bytes, bytes + nbytes);
    m_holding = true;
}

void CoreAudioPaddedEncoder::writeSamplesHE(const void* data, size_t nbytes, size_t nframes)
{
    // The first packet is kept and only the second is left out, which removes as many frames as
    // the lead-in added.
    if (++m_packet_count == 2)
        return;
    m_sink->writeSamples(data, nbytes, nframes);
    countWritten(nbytes, nframes);
}

AudioFilePacketTableInfo CoreAudioPaddedEncoder::getGaplessInfo()
{
    AudioFilePacketTableInfo info = CoreAudioEncoder::getGaplessInfo();
    if (m_output_desc.mFormatID == kAudioFormatMPEG4AAC_HE) {
        // Half a packet moves from valid to remainder frames, leaving their sum unchanged.
        info.mNumberValidFrames -= m_frames_per_packet / 2;
        info.mRemainderFrames += SInt32(m_frames_per_packet / 2);
    } else {
        info.mPrimingFrames = SInt32(m_num_priming);
        // Valid frames gain what priming gives up against kEncoderPriming: 2112 when m_num_priming
        // is 0, nothing when it is 2112.
        info.mNumberValidFrames += SInt64(kEncoderPriming) - m_num_priming;
    }
    return info;
}

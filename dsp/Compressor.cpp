/*
 * Reduces the gain of frames whose peak reaches into the knee, by the same factor on each channel
 * of a frame. readSamples fills m_buffer until it holds the requested frames plus the look-ahead,
 * then takes each frame through sliding peak, level in dB, targetGain and smoothing, and scales it
 * in place before copying it out. The peak window, the smoothing states and the unread samples
 * persist between calls, so the stream can be read in blocks of varying size.
 */
#include "dsp/Compressor.h"

#include "core/SampleUtils.h"
#include "core/WaveSink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

Compressor::Compressor(const std::shared_ptr<ISource>& src, double threshold, double ratio,
                       double kneeWidth, double attack, double release,
                       const std::shared_ptr<FILE>& gainLog)
    : FilterBase(src), m_threshold(threshold), m_slope((1 - ratio) / ratio),
      m_attack(attack * 0.001), m_release(release * 0.001),
      m_kneeStart(threshold - kneeWidth / 2), m_kneeEnd(threshold + kneeWidth / 2),
      m_kneeFactor(m_slope / (2 * kneeWidth)),
      m_state1(std::numeric_limits<double>::quiet_NaN()),
      m_state2(std::numeric_limits<double>::quiet_NaN()),
      m_buffer(1024 / sizeof(float)), m_channels(src->getSampleFormat().mChannelsPerFrame),
      m_gainLogFile(gainLog)
{
    const AudioStreamBasicDescription& in = src->getSampleFormat();
    m_asbd = util::pipelineFormat(in.mSampleRate, m_channels, 32, true);
    if (gainLog)
        m_gainLog = std::make_shared<WaveSink>(
            gainLog, ~uint64_t(0), util::pipelineFormat(in.mSampleRate, 1, 32, true), 0);
}

Compressor::~Compressor() = default;

float Compressor::framePeak(size_t sampleIndex) const
{
    const float* p = m_buffer.data() + sampleIndex;
    float peak = 0;
    for (uint32_t c = 0; c < m_channels; ++c)
        peak = std::max(peak, std::fabs(p[c]));
    return peak;
}

// Monotonic queue: entries that can no longer be the maximum are dropped from the back.
void Compressor::pushPeak(uint64_t frame, float peak)
{
    // Peaks therefore fall from front to back and the front is the maximum: pushing 0.5 onto 0.9,
    // 0.4, 0.3 leaves 0.9, 0.5.
    while (!m_window.empty() && m_window.back().peak <= peak)
        m_window.pop_back();
    m_window.push_back({frame, peak});
}

// Returns a gain change in dB. With threshold -20, ratio 4 and knee width 10 the slope is -0.75,
// so a level of -8 gives 12 * -0.75 = -9. At the knee's end, -15, the quadratic and the straight
// line both give -3.75, so the curve has no step there.
double Compressor::targetGain(double levelDb) const
{
    if (levelDb < m_kneeStart)
        return 0;
    if (levelDb > m_kneeEnd)
        return (levelDb - m_threshold) * m_slope;
    if (m_kneeEnd == m_kneeStart)
        return 0; // exactly at the threshold without a knee
    const double over = levelDb - m_kneeStart;
    return over * over * m_kneeFactor;
}

void Compressor::compact()
{
    if (m_consumed == m_filled) {
        m_consumed = m_filled = 0;
    } else if (m_consumed) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_consumed,
                     (m_filled - m_consumed) * sizeof(float));
        m_filled -= m_consumed;
        m_consumed = 0;
    }
}

size_t Compressor::readSamples(void* buffer, size_t nframes)
{
    const double rate = m_asbd.mSampleRate;
    const double a = m_attack > 0 ? std::exp(-1 / (m_attack * rate)) : 0;
    const double r = m_release > 0 ? std::exp(-1 / (m_release * rate)) : 0;
    // The look-ahead is the attack time rounded to whole frames: 1 ms at 44100 Hz is 44.1, so 44.
    const size_t lookahead = size_t(m_attack * rate + 0.5);
    const size_t want = nframes + lookahead;

    auto pending = [this] { return (m_filled - m_consumed) / m_channels; };
    while (!m_ended && pending() < want) {
        compact();
        const size_t room = want - pending();
        m_buffer.resize(std::max(m_buffer.size(), m_filled + room * m_channels));
        const size_t got =
            readSamplesAsFloat(m_src.get(), &m_scratch, m_buffer.data() + m_filled, room);
        if (got == 0) {
            // A tail of silence as long as the look-ahead lets the last frames through.
            compact();
            m_buffer.resize(std::max(m_buffer.size(), m_filled + lookahead * m_channels));
            std::fill_n(m_buffer.data() + m_filled, lookahead * m_channels, 0.0f);
            m_filled += lookahead * m_channels;
            m_ended = true;
            break;
        }
        m_filled += got * m_channels;
    }
    const size_t available = pending();
    // The last look-ahead frames are held back because their window is not complete; once the
    // source has ended, these are the added silence.
    const size_t n = std::min(nframes, available > lookahead ? available - lookahead : 0);
    const size_t base = m_consumed;
    m_consumed += n * m_channels;

    m_gains.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t t = m_position + i;
        float level;
        if (lookahead > 0) {
            // Empty only before the first frame, as each later step pushes a peak. This loads
            // frames t to t + lookahead - 1.
            if (m_window.empty())
                for (size_t j = 0; j < lookahead; ++j)
                    pushPeak(t + j, framePeak(base + j * m_channels));
            level = m_window.front().peak;
            while (!m_window.empty() && m_window.front().frame <= t)
                m_window.pop_front();
            // The incoming frame lies ahead of the one scaled below, so its peak is measured on
            // samples not yet changed.
            pushPeak(t + lookahead, framePeak(base + (i + lookahead) * m_channels));
        } else {
            level = framePeak(base + i * m_channels);
        }
        const double levelDb = 20 * std::log10(double(level));
        const double gain = targetGain(levelDb);
        // NaN marks the first frame: both states start at its target instead of moving there from
        // 0 dB.
        if (std::isnan(m_state2))
            m_state1 = m_state2 = gain;
        // A deeper reduction takes effect at once; a release follows the release time.
        m_state1 = std::min(std::fma(r, m_state1 - gain, gain), gain);
        m_state2 = std::fma(a, m_state2 - m_state1, m_state1);
        // The constant is log2(10) / 20, which makes this 10 to the power dB / 20: -20 dB gives
        // 0.1.
        const float g = float(std::exp2(m_state2 * 0.16609640474436813));
        float* frame = m_buffer.data() + base + i * m_channels;
        for (uint32_t c = 0; c < m_channels; ++c)
            frame[c] *= g;
        m_gains[i] = g;
    }
    std::memcpy(buffer, m_buffer.data() + base, n * m_channels * sizeof(float));
    if (m_gainLog) {
        if (n)
            m_gainLog->writeSamples(m_gains.data(), n * sizeof(float), n);
        else
            m_gainLog->finish();
    }
    m_position += n;
    return n;
}

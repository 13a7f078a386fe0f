/*
 * Keeps the staged samples contiguous: what the filter left slides to the front and freshly read
 * float samples go in behind it.
 */
#include "dsp/FirStaging.h"

#include "core/SampleUtils.h"

#include <cstring>

FirStaging::FirStaging(uint32_t channels) : m_staging(1024 / sizeof(float)), m_channels(channels)
{
}

std::span<const float> FirStaging::refill(ISource* src, size_t nframes)
{
    if (m_consumed == m_filled) {
        m_consumed = m_filled = 0;
    } else if (m_consumed) {
        std::memmove(m_staging.data(), m_staging.data() + m_consumed,
                     (m_filled - m_consumed) * sizeof(float));
        m_filled -= m_consumed;
        m_consumed = 0;
    }
    if (m_staging.size() < m_filled + nframes * m_channels)
        m_staging.resize(m_filled + nframes * m_channels);
    const size_t got = readSamplesAsFloat(src, &m_scratch, m_staging.data() + m_filled, nframes);
    // Only the new samples are answered, so leftovers are not reported twice; the span holds until
    // the next refill moves or reallocates them.
    const std::span<const float> read(m_staging.data() + m_filled, got * m_channels);
    m_filled += uint32_t(got * m_channels);
    return read;
}

// Input frames staged for a filter of the FIR library. The library takes interleaved float frames
// but need not take them all, and writes nothing until its delay is filled, so the frames it left
// stay here for the next call and a read keeps feeding it until it writes a frame or the
// upstream has nothing more.
#pragma once

#include "core/ISource.h"

#include <cstdint>
#include <span>
#include <vector>

class FirStaging {
public:
    explicit FirStaging(uint32_t channels);

    // Feeds the filter for one read of up to nframes frames and answers the frames it wrote.
    // filter(in, &consumed, &written) gets the first staged frame, the number of staged frames
    // in consumed and nframes in written, and leaves in them the frames it took and wrote.
    // onRead sees the samples of each batch read from src before the filter does.
    template <class Filter, class OnRead>
    unsigned feed(ISource* src, size_t nframes, Filter&& filter, OnRead&& onRead)
    {
        unsigned consumed, written;
        do {
            if (m_filled - m_consumed < m_channels)
                onRead(refill(src, nframes));
            consumed = (m_filled - m_consumed) / m_channels;
            written = unsigned(nframes);
            filter(m_staging.data() + m_consumed, &consumed, &written);
            m_consumed += consumed * m_channels;
        } while (consumed != 0 && written == 0);
        return written;
    }

    template <class Filter>
    unsigned feed(ISource* src, size_t nframes, Filter&& filter)
    {
        return feed(src, nframes, filter, [](std::span<const float>) {});
    }

private:
    // Moves the frames not yet taken to the front and reads up to nframes more behind them;
    // answers the samples read.
    std::span<const float> refill(ISource* src, size_t nframes);

    std::vector<uint8_t> m_scratch;
    std::vector<float> m_staging;
    uint32_t m_channels;
    // Samples of m_staging: [m_consumed, m_filled) are staged and not yet taken.
    uint32_t m_consumed = 0, m_filled = 0;
};

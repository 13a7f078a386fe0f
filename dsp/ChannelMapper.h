// Reorders the channels of every frame and states the labels of the output channels.
#pragma once

#include "core/FilterBase.h"

#include <cstdint>
#include <memory>
#include <vector>

class ChannelMapper : public FilterBase {
public:
    // order: for each output channel the 1-based input channel it takes. The output labels come
    // from mask (label i + 1 for every set bit i) when it is not 0, else from the predefined
    // layout tag when that is not 0, else from the upstream's labels permuted by order.
    // A permutation of a stream whose samples are not 2, 4 or 8 bytes wide throws.
    ChannelMapper(const std::shared_ptr<ISource>& src, const std::vector<uint32_t>& order,
                  uint32_t mask, uint32_t layoutTag);

    const ChannelLabels* getChannels() override
    {
        return m_layout.empty() ? nullptr : &m_layout;
    }
    size_t readSamples(void* buffer, size_t nframes) override
    {
        return (this->*m_reader)(buffer, nframes);
    }

private:
    size_t readForward(void* buffer, size_t nframes)
    {
        return FilterBase::readSamples(buffer, nframes);
    }
    template <typename T> size_t readSamplesT(void* buffer, size_t nframes);

    std::vector<uint32_t> m_order; // 0-based input channel of each output channel
    ChannelLabels m_layout;
    std::vector<uint8_t> m_frame;  // one frame set aside while it is permuted
    size_t (ChannelMapper::*m_reader)(void*, size_t);
};

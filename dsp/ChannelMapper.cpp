/*
 * Chooses at construction how samples will be read, then sends each read through that choice. A
 * strictly ascending order forwards reads unchanged, so only the labels can differ; another order
 * selects readSamplesT for the sample width and sizes m_frame to one input frame. Such a read
 * fills the caller's buffer from upstream and then permutes it in place, frame by frame.
 */
#include "dsp/ChannelMapper.h"

#include "core/ChannelLayout.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

ChannelMapper::ChannelMapper(const std::shared_ptr<ISource>& src,
                             const std::vector<uint32_t>& order, uint32_t mask,
                             uint32_t layoutTag)
    : FilterBase(src), m_reader(&ChannelMapper::readForward)
{
    for (uint32_t channel : order)
        m_order.push_back(channel - 1);

    if (mask) {
        m_layout = chanmap::labelsFromBitmap(mask);
    } else if (layoutTag) {
        AudioChannelLayout layout{};
        layout.mChannelLayoutTag = layoutTag;
        m_layout = chanmap::labelsFromLayout(&layout);
    } else if (const ChannelLabels* upstream = src->getChannels()) {
        // Labels move with their samples: upstream labels 3, 1, 2 with order 2, 3, 1 become 1, 2,
        // 3.
        for (uint32_t index : m_order) {
            if (index >= upstream->size())
                throw std::out_of_range("invalid vector subscript");
            m_layout.push_back((*upstream)[index]);
        }
    }

    // Equal neighbours count as not ascending, so an order that repeats a channel, such as 1, 1,
    // goes to a permuting reader.
    bool ascending = true;
    for (size_t i = 1; i < m_order.size(); ++i)
        if (m_order[i] <= m_order[i - 1])
            ascending = false;
    if (ascending)
        return;

    const AudioStreamBasicDescription& asbd = src->getSampleFormat();
    const unsigned channels = asbd.mChannelsPerFrame;
    if (m_order.size() > channels)
        throw std::runtime_error("ChannelMapper: more output channels than input channels");
    for (uint32_t index : m_order)
        if (index >= channels)
            throw std::runtime_error("ChannelMapper: channel number out of range");
    // Bytes per sample: a 12-byte frame of 6 channels gives 2. The reader types are unsigned
    // integers even for float samples, since values are only moved.
    const unsigned width = channels ? asbd.mBytesPerFrame / channels : 0;
    switch (width) {
    case 2: m_reader = &ChannelMapper::readSamplesT<uint16_t>; break;
    case 4: m_reader = &ChannelMapper::readSamplesT<uint32_t>; break;
    case 8: m_reader = &ChannelMapper::readSamplesT<uint64_t>; break;
    default: throw std::runtime_error("ChannelMapper: unsupported sample width");
    }
    m_frame.resize(size_t(width) * channels);
}

namespace {

// Permutes every frame in place through a copy of it. For the usual channel counts, when every
// input channel goes out, the count is a compile-time constant and both copies are unrolled, with
// the source channels held in registers: no loop and no call per channel or frame.
template <typename T, size_t... I>
void permuteAll(T* frame, size_t frames, const uint32_t* order, std::index_sequence<I...>)
{
    constexpr size_t kChannels = sizeof...(I);
    // T can be uint32_t, the type of order, so writes to frame might alias it; a local copy spares
    // the compiler from reloading the indices.
    const uint32_t index[kChannels] = {order[I]...};
    for (size_t n = 0; n < frames; ++n, frame += kChannels) {
        // The whole frame is saved before the first write, since a later output may need an
        // overwritten channel: order 2, 0, 1 turns a, b, c into c, a, b.
        const T saved[kChannels] = {frame[I]...};
        ((frame[I] = saved[index[I]]), ...);
    }
}

template <typename T>
void permuteAny(T* frame, size_t frames, size_t channels, const uint32_t* order, size_t outChannels, T* saved)
{
    for (size_t n = 0; n < frames; ++n, frame += channels) {
        std::memcpy(saved, frame, channels * sizeof(T));
        for (size_t i = 0; i < outChannels; ++i)
            frame[i] = saved[order[i]];
    }
}

} // namespace

template <typename T> size_t ChannelMapper::readSamplesT(void* buffer, size_t nframes)
{
    const size_t got = FilterBase::readSamples(buffer, nframes);
    // m_frame holds sample width times channels bytes, so this division gives back the input
    // channel count.
    const size_t channels = m_frame.size() / sizeof(T);
    const size_t outChannels = m_order.size();
    T* frame = static_cast<T*>(buffer);
    const uint32_t* order = m_order.data();
    // Fewer outputs than inputs, or a count outside 2 to 8, falls through to permuteAny.
    if (outChannels == channels) {
        switch (channels) {
        case 2: permuteAll(frame, got, order, std::make_index_sequence<2>()); return got;
        case 3: permuteAll(frame, got, order, std::make_index_sequence<3>()); return got;
        case 4: permuteAll(frame, got, order, std::make_index_sequence<4>()); return got;
        case 5: permuteAll(frame, got, order, std::make_index_sequence<5>()); return got;
        case 6: permuteAll(frame, got, order, std::make_index_sequence<6>()); return got;
        case 7: permuteAll(frame, got, order, std::make_index_sequence<7>()); return got;
        case 8: permuteAll(frame, got, order, std::make_index_sequence<8>()); return got;
        default: break;
        }
    }
    permuteAny(frame, got, channels, order, outChannels, reinterpret_cast<T*>(m_frame.data()));
    return got;
}

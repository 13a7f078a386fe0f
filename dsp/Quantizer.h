// Converts the chain's samples to a given bit depth: signed integers of 2 to 32 bits (with
// optional triangular dither up to 18 bits) or 32-bit float.
#pragma once

#include "core/FilterBase.h"

#include <cstdint>
#include <memory>
#include <vector>

class Quantizer : public FilterBase {
public:
    // bits: 2 to 32. Dither applies only when noDither is false and bits is 18 or less.
    Quantizer(const std::shared_ptr<ISource>& src, unsigned bits, bool noDither,
              bool floatOutput);

    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    size_t readSamples(void* buffer, size_t nframes) override
    {
        return (this->*m_reader)(buffer, nframes);
    }

private:
    size_t readForward(void* buffer, size_t nframes);
    size_t readAsFloat(void* buffer, size_t nframes);
    size_t readIntRound(void* buffer, size_t nframes);
    size_t readIntDither(void* buffer, size_t nframes);
    template <typename T, bool Dither> size_t readFloat(void* buffer, size_t nframes);
    template <bool Dither> size_t readHalf(void* buffer, size_t nframes);

public:
    static constexpr uint32_t kRandomMultiplier = 1103515245u;
    static constexpr uint32_t kRandomIncrement = 24691u;

private:
    uint32_t nextRandom()
    {
        m_state = kRandomMultiplier * m_state + kRandomIncrement;
        return m_state;
    }

    AudioStreamBasicDescription m_asbd{};
    unsigned m_bits;
    double m_scale;  // 2^(bits - 1): full scale at the target depth
    uint32_t m_state = 0;
    std::vector<uint8_t> m_scratch;
    size_t (Quantizer::*m_reader)(void*, size_t);
};

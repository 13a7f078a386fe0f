// Whether an AAC stream carries SBR or parametric stereo that its AudioSpecificConfig does not
// announce (implicit signalling, as in ADTS and in files remuxed from it): found by decoding its
// first packets, one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct AAC_DECODER_INSTANCE;

namespace toolbox::decoders {

struct AacStreamKind {
    bool sbr = false;
    bool ps = false;
    double outputRate = 0;  // with SBR: the rate the stream decodes to
};

class AacStreamProbe {
public:
    explicit AacStreamProbe(const std::vector<uint8_t>& audioSpecificConfig);
    ~AacStreamProbe();
    AacStreamProbe(const AacStreamProbe&) = delete;
    AacStreamProbe& operator=(const AacStreamProbe&) = delete;

    // Looks at the next packet; true once nothing further can change the answer.
    bool feed(const uint8_t* data, uint32_t size);
    bool settled() const { return m_settled; }
    const AacStreamKind& kind() const { return m_kind; }

private:
    AAC_DECODER_INSTANCE* m_handle = nullptr;
    std::vector<int16_t> m_pcm;
    AacStreamKind m_kind;
    unsigned m_packets = 0;
    bool m_settled = false;
};

} // namespace toolbox::decoders

// What an AAC stream really decodes to: whether the decoder finds SBR (its output runs at twice
// the core rate) and parametric stereo (a mono core comes out as two channels) in it, whatever
// the configuration announces. This is the one place that decides it: the converters of streams
// declared as plain AAC and the file parsers of ADTS and CAF both ask it, by decoding the
// stream's first packets with the configuration as given.
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"
#include "platform/toolbox/decoders/LibavAacSession.h"

#include <cstdint>
#include <vector>

namespace toolbox::decoders {

struct AacStreamKind {
    bool sbr = false;
    bool ps = false;
    double outputRate = 0;  // with SBR: the rate the stream decodes to
};

class AacStreamProbe {
public:
    explicit AacStreamProbe(const std::vector<uint8_t>& audioSpecificConfig);

    // Looks at the next packet; true once nothing further can change the answer.
    bool feed(const uint8_t* data, uint32_t size);
    bool settled() const { return m_settled; }
    const AacStreamKind& kind() const { return m_kind; }

private:
    LibavAacSession m_session;
    unsigned m_coreRate = 0;
    unsigned m_coreChannels = 0;
    AacStreamKind m_kind;
    unsigned m_packets = 0;
    bool m_settled = false;
};

// The readings of a stream whose core is described by core: for SBR the 'aach' reading at the
// output rate (and before it, with parametric stereo, the stereo 'aacp' one), then the core's
// own. The other fields of core are kept.
std::vector<AudioFormatListItem> aacReadings(const AudioStreamBasicDescription& core, const AacStreamKind& kind);

} // namespace toolbox::decoders

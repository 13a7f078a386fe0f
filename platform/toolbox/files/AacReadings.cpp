/*
 * Feeds a stream's packets in order to a probe until it settles, then builds the format list from
 * what the probe found.
 */
#include "platform/toolbox/files/AacReadings.h"

#include "platform/toolbox/decoders/AacStreamProbe.h"

namespace toolbox::files {

std::vector<AudioFormatListItem> aacFileReadings(const ByteReader& in, const AudioFileModel& model,
                                                 const std::vector<uint8_t>& asc)
{
    decoders::AacStreamProbe probe(asc);
    std::vector<uint8_t> packet;
    for (UInt64 i = 0; i < model.packetCount() && !probe.settled(); ++i) {
        const PacketEntry e = model.packet(i);
        // A failed read only ends the probing; the list is still built from the packets fed so
        // far.
        if (in.readVector(e.offset, e.bytes, &packet) != kAudio_NoError)
            break;
        probe.feed(packet.data(), UInt32(packet.size()));
    }
    return decoders::aacReadings(model.dataFormat, probe.kind());
}

} // namespace toolbox::files

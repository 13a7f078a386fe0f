/*
 * Wraps each AAC packet in an ADTS frame and writes it to a stream. The constructor takes the
 * header fields from the AudioSpecificConfig once and, for channel configuration 0, prepares a
 * byte-aligned prefix; writeSamples then sends header, prefix and packet in that order.
 */
#include "coreaudio/ADTSSink.h"

#include "core/BitWriter.h"
#include "core/Win32.h"
#include "coreaudio/BitReader.h"
#include <stdexcept>

namespace {

const char* const kBadConfig = "AudioSpecificConfig is truncated";

// Copies a program_config_element field for field from br to bw.
void copyProgramConfigElement(BitReader& br, BitWriter& bw)
{
    // Returns the value as well, because the element counts steer the loops below.
    auto copy = [&](unsigned nbits) {
        uint32_t v = br.get(nbits);
        bw.put(v, nbits);
        return v;
    };
    copy(4); // element_instance_tag
    copy(2); // object_type
    copy(4); // sampling_frequency_index
    unsigned nfront = copy(4), nside = copy(4), nback = copy(4);
    unsigned nlfe = copy(2), nassoc = copy(3), ncc = copy(4);
    if (copy(1)) copy(4);
    if (copy(1)) copy(4);
    if (copy(1)) copy(3);
    for (unsigned i = 0; i < nfront + nside + nback; ++i) copy(5);
    for (unsigned i = 0; i < nlfe + nassoc; ++i) copy(4);
    for (unsigned i = 0; i < ncc; ++i) copy(5);
}

} // namespace

ADTSSink::ADTSSink(const std::shared_ptr<FILE>& fp, const std::vector<uint8_t>& asc) : m_fp(fp)
{
    BitReader br(asc.data(), asc.size(), kBadConfig);
    br.get(5);
    m_sampling_frequency_index = br.get(4);
    // Index 15 means an explicit 24-bit rate follows, which must be consumed to reach the channel
    // configuration.
    if (m_sampling_frequency_index == 15)
        br.get(24);
    m_channel_configuration = br.get(4);
    if (m_channel_configuration == 0) {
        br.get(3); // GASpecificConfig flags precede the program_config_element
        BitWriter bw;
        bw.put(5, 3); // ID_PCE
        copyProgramConfigElement(br, bw);
        // Pads to a byte boundary, where the comment length has to start.
        if (bw.m_bitPos)
            bw.put(0, 8 - bw.m_bitPos);
        bw.put(0, 8); // comment_field_bytes
        m_pce_prefix = bw.m_buffer;
        m_pce_prefix.resize(bw.m_bytePos);
    }
}

void ADTSSink::writeSamples(const void* data, size_t nbytes, size_t)
{
    // The length covers the header too and has 13 bits, so without a prefix a packet may have at
    // most 8184 bytes.
    size_t frameLength = 7 + m_pce_prefix.size() + nbytes;
    if (frameLength > 0x1FFF)
        throw std::runtime_error("AAC packet too large for an ADTS frame");
    BitWriter bw;
    bw.put(0xFFF, 12);
    bw.put(0, 1); // MPEG-4
    bw.put(0, 2); // layer
    bw.put(1, 1); // protection absent
    bw.put(1, 2); // profile: AAC LC (also the core of HE-AAC)
    bw.put(m_sampling_frequency_index, 4);
    bw.put(0, 1);
    bw.put(m_channel_configuration, 3);
    bw.put(0, 4);
    bw.put(static_cast<uint32_t>(frameLength), 13);
    bw.put(0x7FF, 11);
    // These two bits bring the header to 56 bits, exactly the 7 bytes written next.
    bw.put(0, 2);
    writeBytes(bw.m_buffer.data(), 7);
    if (!m_pce_prefix.empty())
        writeBytes(m_pce_prefix.data(), m_pce_prefix.size());
    writeBytes(data, nbytes);
}

void ADTSSink::writeBytes(const void* data, size_t nbytes)
{
    // Flushing here makes an error in buffered data show up in this call, not at a later packet.
    if (std::fwrite(data, 1, nbytes, m_fp.get()) != nbytes || std::fflush(m_fp.get()) != 0)
        util::throwCrtError("write failed");
}

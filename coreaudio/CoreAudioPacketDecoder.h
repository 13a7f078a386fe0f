// Decoding compressed packets (AAC, HE-AAC, MPEG audio layers 1-3, ALAC) fed one at a time by
// a container reader, through a toolbox converter.
#pragma once

#include "coreaudio/AudioConverterX.h"
#include <vector>

class IPacketFeeder {
public:
    // Replaces the vector's contents with the next packet; false at the end of the stream.
    virtual bool feedPacket(std::vector<uint8_t>* packet) = 0;

protected:
    ~IPacketFeeder() = default;
};

class IPacketDecoder {
public:
    virtual ~IPacketDecoder() = default;
    virtual void reset() = 0;
    virtual const AudioStreamBasicDescription& getSampleFormat() = 0;
    virtual void setMagicCookie(const std::vector<uint8_t>& cookie) = 0;
    // Frames decoded into buffer; 0 at the end.
    virtual size_t decode(void* buffer, size_t nframes) = 0;
    // The packets found damaged (and decoded as silence) so far; 0 when the decoder cannot tell.
    virtual uint32_t damagedPackets() { return 0; }
};

class CoreAudioPacketDecoder : public IPacketDecoder {
public:
    CoreAudioPacketDecoder(IPacketFeeder* feeder, const AudioStreamBasicDescription& input);
    void reset() override;
    const AudioStreamBasicDescription& getSampleFormat() override { return m_output_desc; }
    void setMagicCookie(const std::vector<uint8_t>& cookie) override;
    size_t decode(void* buffer, size_t nframes) override;
    uint32_t damagedPackets() override { return m_converter.getDamagedPacketCount(); }
    // The readings of the stream the toolbox's decoder has found in the packets decoded so far.
    std::vector<AudioFormatListItem> formatList() { return m_converter.getFormatList(); }

private:
    static OSStatus staticInputDataProc(AudioConverterRef converter, UInt32* npackets,
                                        AudioBufferList* abl, AudioStreamPacketDescription** aspd,
                                        void* userData);
    OSStatus inputDataProc(UInt32* npackets, AudioBufferList* abl, AudioStreamPacketDescription** aspd);

    AudioConverterX m_converter;
    AudioStreamBasicDescription m_input_desc;
    AudioStreamBasicDescription m_output_desc;
    std::vector<uint8_t> m_cookie;
    std::vector<uint8_t> m_packet;
    IPacketFeeder* m_feeder;
    AudioStreamPacketDescription m_packet_desc{};
};

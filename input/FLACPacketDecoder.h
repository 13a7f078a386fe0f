// FLAC audio of an MP4 track ('fLaC' with its 'dfLa' box) through the run-time FLAC library.
// The library sees an ordinary FLAC stream: "fLaC" and the box's metadata blocks, then each
// packet as it is fetched from the feeder.
#pragma once

#include "core/FIFO.h"
#include "coreaudio/CoreAudioPacketDecoder.h"
#include "input/DecoderModules.h"

#include <memory>
#include <vector>

class FLACPacketDecoder : public IPacketDecoder {
public:
    explicit FLACPacketDecoder(IPacketFeeder* feeder);
    ~FLACPacketDecoder() override;

    void reset() override;
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    // The 'dfLa' payload after its version and flags: the FLAC metadata blocks.
    void setMagicCookie(const std::vector<uint8_t>& cookie) override;
    // Feeds one packet (while the feeder has any), then hands out up to nframes decoded frames.
    size_t decode(void* buffer, size_t nframes) override;
    // The spots the library reported damaged (the errors before one frame count once).
    uint32_t damagedPackets() override { return m_damaged; }

    // The compressed format: rate, channels and (for a fixed block size) frames per packet.
    const AudioStreamBasicDescription& getInputFormat() const { return m_input_desc; }

private:
    static FLAC__StreamDecoderReadStatus staticReadCallback(const FLAC__StreamDecoder*, FLAC__byte* buffer,
                                                            size_t* bytes, void* client);
    static FLAC__StreamDecoderWriteStatus staticWriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                              const FLAC__int32* const buffer[], void* client);
    static void staticMetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block,
                                       void* client);
    static void staticErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client);
    FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__Frame* frame, const FLAC__int32* const buffer[]);
    void appendBytes(const uint8_t* data, size_t size);

    std::shared_ptr<FLAC__StreamDecoder> m_decoder;
    IPacketFeeder* m_feeder;
    AudioStreamBasicDescription m_input_desc{};
    AudioStreamBasicDescription m_asbd{};
    std::vector<uint8_t> m_packet;
    std::vector<uint8_t> m_metadata; // the stream head, fed again after a reset
    util::FIFO<uint8_t> m_bytes{256, 1};
    util::FIFO<int32_t> m_fifo{256, 1};
    FLACModule& m_module;
    uint32_t m_damaged = 0;
    bool m_damage_here = false;  // an error was reported since the last frame
};

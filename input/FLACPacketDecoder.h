// Decodes FLAC frames stored as MP4 samples: the library is fed an ordinary FLAC stream made of
// "fLaC", the metadata blocks of the track's configuration, then each packet as it is fetched.
#pragma once

#include "core/FIFO.h"
#include "coreaudio/CoreAudioPacketDecoder.h"
#include "input/FLACModule.h"

#include <memory>
#include <vector>

class FLACPacketDecoder : public IPacketDecoder {
public:
    // Throws "libFLAC not loaded" without the library.
    explicit FLACPacketDecoder(IPacketFeeder* feeder);
    ~FLACPacketDecoder() override = default;

    void reset() override;
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    // The metadata blocks (STREAMINFO first); fills both formats.
    void setMagicCookie(const std::vector<uint8_t>& cookie) override;
    size_t decode(void* buffer, size_t nframes) override;

    const AudioStreamBasicDescription& getInputFormat() const { return m_input_desc; }

private:
    static FLAC__StreamDecoderReadStatus staticReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                            size_t* bytes, void* client);
    static FLAC__StreamDecoderWriteStatus staticWriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                              const FLAC__int32* const buffer[], void* client);
    static void staticMetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                                       void* client);
    static void staticErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    std::shared_ptr<FLAC__StreamDecoder> m_decoder;
    IPacketFeeder* m_feeder;
    AudioStreamBasicDescription m_input_desc{};
    AudioStreamBasicDescription m_asbd{};
    std::vector<uint8_t> m_packet;
    util::FIFO<uint8_t> m_bytes{256, 1};
    util::FIFO<int32_t> m_fifo{256, 1};
    FLACModule& m_module;
};

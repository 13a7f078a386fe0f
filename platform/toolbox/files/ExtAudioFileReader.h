// Decoded reading of an opened audio file in a client PCM format, on the timeline that the
// packet table defines: the priming frames are skipped and the stream ends after the valid frames.
#pragma once

#include "platform/toolbox/engine/Pcm.h"
#include "platform/toolbox/files/AudioFileModel.h"

#include <memory>

namespace toolbox::files {

struct OpenAudioFile {
    ByteReader reader;
    AudioFileModel model;
};

class ExtAudioFileReader {
public:
    explicit ExtAudioFileReader(std::shared_ptr<const OpenAudioFile> file);
    ~ExtAudioFileReader();
    ExtAudioFileReader(const ExtAudioFileReader&) = delete;
    ExtAudioFileReader& operator=(const ExtAudioFileReader&) = delete;

    OSStatus setClientFormat(const AudioStreamBasicDescription& client);
    const AudioStreamBasicDescription& clientFormat() const { return m_client; }
    OSStatus read(UInt32* ioFrames, AudioBufferList* list);
    OSStatus seek(SInt64 frame);
    SInt64 tell() const { return m_position; }
    // The decoding converter of a compressed file (made with the client format); null for PCM.
    AudioConverterRef converter() const { return m_converter; }

    // The timeline of a file: frames skipped at the start and frames delivered.
    static void timeline(const AudioFileModel& model, SInt64* priming, SInt64* length);

    // Input procedure of the decoding converter.
    OSStatus nextPacket(UInt32* ioPackets, AudioBufferList* data, AudioStreamPacketDescription** descs);

private:
    OSStatus readPcm(UInt32 frames, uint8_t* out, UInt32* got);
    OSStatus decode(UInt32 frames, uint8_t* out, UInt32* got);

    std::shared_ptr<const OpenAudioFile> m_file;
    AudioStreamBasicDescription m_source{};  // format-list item 0: what is decoded
    AudioStreamBasicDescription m_client{};
    bool m_clientSet = false;
    bool m_pcmFile = false;
    PcmConverter m_pcm;
    AudioConverterRef m_converter = nullptr;

    SInt64 m_priming = 0, m_length = 0;
    SInt64 m_position = 0;     // client frames
    UInt64 m_nextPacket = 0;   // compressed files: the next packet to hand to the decoder
    SInt64 m_discard = 0;      // decoded frames still to drop before m_position
    bool m_decoderEnded = false;
    std::vector<uint8_t> m_packet, m_scratch;
    AudioStreamPacketDescription m_desc{};
    OSStatus m_inputStatus = 0;
};

} // namespace toolbox::files

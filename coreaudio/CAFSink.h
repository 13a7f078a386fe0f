// Core Audio Format output: any encoded format, or PCM from the decoder, with an info chunk
// for tags and, for variable-size packets, a packet table written at the end.
#pragma once

#include "core/ISink.h"
#include "platform/toolbox/api/AudioToolboxTypes.h"
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct AudioFilePacketTableInfo;

class CAFSink : public ISink, public ITagStore {
public:
    // channelLayout: a layout tag, or for 'lpcm' a WAVE channel mask; 0 for none.
    CAFSink(const std::shared_ptr<FILE>& fp, const AudioStreamBasicDescription& asbd,
            uint32_t channelLayout, const std::vector<uint8_t>& cookie);
    void setTag(const std::string& key, const std::string& value) override;
    // Writes every chunk up to the audio data; call after the tags, before the first samples.
    void beginWrite();
    void writeSamples(const void* data, size_t nbytes, size_t nframes) override;
    // Fixes the data size and writes the packet table (info: the encoder's gapless report).
    void finishWrite(const AudioFilePacketTableInfo* info);

private:
    void writeBytes(const void* data, size_t nbytes);
    void writeDescription(AudioFormatID format);
    void writeChunkHeader(const char (&type)[5], int64_t size);
    void writeBE(uint64_t value, unsigned nbytes);
    void writeFloat64(double value);

    std::shared_ptr<FILE> m_fp;
    bool m_seekable;
    int64_t m_data_pos = 0;
    int64_t m_bytes_written = 0;
    int64_t m_frames_written = 0;
    uint32_t m_channel_layout;
    std::vector<uint8_t> m_cookie;
    std::map<std::string, std::string> m_tags;
    std::vector<uint32_t> m_packet_sizes;
    AudioStreamBasicDescription m_asbd;
};

// A seekable decoder of one TAK stream: the demuxer splits the caller's stream into frames, the
// codec decodes them, and this class keeps the sample position exact. Positions come from the
// frame numbers in the frame headers, not from the demuxer's timestamps, so they hold after any
// seek; a seek goes to the nearest frame it knows the file offset of and decodes forward.
#pragma once

#include "platform/tak/CallerStream.h"
#include "platform/tak/TakDecoderApi.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace takdeco {

class StreamDecoder {
public:
    // Opens the stream and decodes its first frame; null when it is not a TAK stream that can be
    // decoded (damage in the first frame is reported before that).
    static std::unique_ptr<StreamDecoder> open(const tak::StreamIoInterface* io, void* user,
                                               tak::DamageCallback damage, void* damageUser);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    void streamInfo(tak::StreamInfo& info, bool withExtension) const;
    // False for a position outside the stream or when the stream cannot be read there.
    bool seek(int64_t sample);
    // Frames delivered into out, or -1 when the caller's stream failed.
    int32_t read(uint8_t* out, int32_t count);
    int64_t position() const;

private:
    StreamDecoder(const tak::StreamIoInterface* io, void* user, tak::DamageCallback damage, void* damageUser);
    bool start();
    // The next packet of the stream into m_packet with its frame number (-1 when it carries no
    // frame header); false at the stream's end.
    bool fetchPacket();
    // Decodes the next frame into m_pcm; false at the stream's end.
    bool nextFrame();
    // Decodes m_packet into m_pcm; false for a damaged frame.
    bool decodePacket();
    void remember(int64_t frame, int64_t offset);
    void reportDamage();
    // At the stream's end: a stream that ends before its sample count is damaged.
    void noteEnd();

    CallerStream m_stream;
    tak::DamageCallback m_damage;
    void* m_damageUser;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_streamIndex = 0;

    // The stream.
    int64_t m_samples = 0;
    int m_sampleRate = 0;
    int m_channels = 0;
    int m_bits = 0;
    int m_sampleBytes = 0;
    int m_sampleFormat = -1; // the sample format of the first frame; later frames must match
    int64_t m_frameSize = 0; // samples in every frame but the last
    std::vector<int8_t> m_speakers;

    // Decoding state.
    bool m_havePacket = false; // m_packet holds a packet not yet used
    int64_t m_packetFrame = -1;
    int64_t m_nextFrame = 0;   // the frame expected next
    int64_t m_pcmFrame = -1;   // the frame whose samples are in m_pcm
    std::vector<uint8_t> m_pcm;
    int32_t m_pcmSamples = 0;
    int32_t m_pcmOffset = 0; // samples of m_pcm already delivered
    bool m_atEnd = false;
    int64_t m_position = 0; // the sample the next read delivers first
    // File offsets of the frames seen, in ascending frame order.
    std::vector<std::pair<int64_t, int64_t>> m_frameOffsets;
};

} // namespace takdeco

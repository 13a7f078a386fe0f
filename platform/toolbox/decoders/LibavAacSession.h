// One AAC decoder of the decoding library, opened on an AudioSpecificConfig: access units in,
// frames of planar float out. What it delivers is what the stream really decodes to: the packet
// decoder takes its frames, the stream probe its rate and channel count.
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace toolbox::decoders {

struct Libav;

class LibavAacSession {
public:
    LibavAacSession();
    ~LibavAacSession();
    LibavAacSession(const LibavAacSession&) = delete;
    LibavAacSession& operator=(const LibavAacSession&) = delete;

    // Opens (or reopens, dropping all history) on the configuration; false when the library is
    // missing or refuses it.
    bool open(const std::vector<uint8_t>& audioSpecificConfig);
    bool isOpen() const { return m_context != nullptr; }

    // Decodes one access unit: the frame it gave (valid until release() or the next call), or
    // nullptr when it gave none.
    const AVFrame* decode(const uint8_t* data, uint32_t size);
    void release();

    const Libav* library() const { return m_av; }

private:
    void close();

    const Libav* m_av;  // nullptr: the library is missing
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_spare = nullptr;  // takes the frames after the one kept, to drop them
};

} // namespace toolbox::decoders

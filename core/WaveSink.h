// Writer of WAV files from pipeline PCM. On a disk file the header is completed when the sink
// finishes, and a file whose data outgrew 32-bit sizes becomes RF64 (the header reserves room
// for the ds64 chunk whenever the length is not known to fit). On a pipe the header is written
// once, with the sizes known at the start.
#pragma once

#include "core/ISink.h"
#include "platform/toolbox/api/AudioToolboxTypes.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class WaveSink : public ISink {
public:
    // format is pipeline PCM and is written in its own precision. frameCountHint is the expected
    // number of frames, kUnknownLength (all ones) when unknown.
    WaveSink(std::shared_ptr<FILE> file, uint64_t frameCountHint,
             const AudioStreamBasicDescription& format, uint32_t channelMask);
    // Finishes (errors are swallowed) and releases the file.
    ~WaveSink() override;

    void writeSamples(const void* data, size_t nbytes, size_t nframes) override;
    // Pads, completes the header and flushes; a second call does nothing. Throws on write errors.
    void finish();

protected:
    // sizeLimit is the size from which a RIFF header cannot describe the file (2^32); tests lower
    // it to exercise the RF64 path without writing gigabytes.
    WaveSink(std::shared_ptr<FILE> file, uint64_t frameCountHint,
             const AudioStreamBasicDescription& format, uint32_t channelMask, uint64_t sizeLimit);

private:
    void write(const void* data, size_t size);
    void writeHeader(uint64_t frameCountHint);
    void seekTo(int64_t offset);
    void flush();

    std::shared_ptr<FILE> m_fp;
    bool m_finished = false;
    bool m_seekable;
    bool m_rf64_reserve = false;
    bool m_fact = false;
    uint16_t m_block_align;
    uint32_t m_channel_mask;
    uint32_t m_header_size = 0;
    uint64_t m_bytes_written = 0;
    AudioStreamBasicDescription m_asbd;
    uint64_t m_size_limit;
    int64_t m_start = 0; // file offset of the header (a redirected output may not start at 0)
};

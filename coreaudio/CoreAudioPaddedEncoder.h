// The AAC encoder with smart padding: both ends of the input are extended with audio predicted
// from the signal (order-32 linear prediction) instead of silence, and the packets that only
// carry the extension are dropped, so the stream decodes gaplessly with the reported counts.
#pragma once

#include "core/FIFO.h"
#include "coreaudio/CoreAudioEncoder.h"

class CoreAudioPaddedEncoder : public CoreAudioEncoder {
public:
    // numPriming: the priming frames the written AAC-LC stream carries (0 to 2112).
    CoreAudioPaddedEncoder(const AudioConverterXX& converter, UInt32 numPriming);

    AudioFilePacketTableInfo getGaplessInfo() override;
    size_t readSamples(void* buffer, size_t nframes) override;
    void writeSamples(const void* data, size_t nbytes, size_t nframes) override;

protected:
    size_t borrowSamples(size_t nframes, const void** data) override;

private:
    // Each makes the next frames ready at the queue's read side and returns how many of them
    // (at most nframes) may go out now.
    size_t preparePadded(size_t nframes);
    size_t prepareBuffered(size_t nframes);
    void writeSamplesLC(const void* data, size_t nbytes, size_t nframes);
    void writeSamplesHE(const void* data, size_t nbytes, size_t nframes);
    // Reads up to nframes frames from the source into dst, repeating short reads.
    size_t readFully(float* dst, size_t nframes);
    // Appends count predicted frames continuing the last frames of history (count frames
    // of frames, interleaved), or zeros when there are fewer than 64 frames to learn from.
    void appendPrediction(const float* history, size_t historyFrames, size_t count);

    util::FIFO<float> m_fifo;
    std::vector<uint8_t> m_held_packet;
    UInt32 m_num_priming;
    UInt32 m_packet_count = 0;
    size_t (CoreAudioPaddedEncoder::*m_prepare)(size_t);
    void (CoreAudioPaddedEncoder::*m_write_proc)(const void*, size_t, size_t);
    UInt32 m_frames_per_packet;
    unsigned m_channels;
    bool m_started = false;
    bool m_holding = false;
};

namespace util {
// 32 predictor coefficients of one channel of an interleaved signal (Levinson-Durbin over the
// autocorrelation, with bandwidth expansion); the predictor is x[n] = -sum a[k-1] x[n-k].
void computeLPC(const float* samples, float* coefficients, int length, int stride);
} // namespace util

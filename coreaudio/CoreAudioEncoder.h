// Pulls PCM from a source through a toolbox converter and hands every produced packet to a sink.
#pragma once

#include "core/ISink.h"
#include "core/ISource.h"
#include "coreaudio/AudioConverterX.h"
#include <memory>
#include <vector>

class IEncoder {
public:
    virtual ~IEncoder() = default;
    virtual void setSource(const std::shared_ptr<ISource>& source) = 0;
    virtual void setSink(const std::shared_ptr<ISink>& sink) = 0;
    // Packets produced by this call (frames for PCM output); 0 once the input is exhausted.
    virtual UInt32 encodeChunk(UInt32 npackets) = 0;
    virtual ISource* src() = 0;
    virtual AudioStreamBasicDescription getInputDescription() = 0;
    virtual AudioStreamBasicDescription getOutputDescription() = 0;
    virtual AudioFilePacketTableInfo getGaplessInfo() = 0;
    virtual size_t readSamples(void* buffer, size_t nframes) = 0;
    virtual void writeSamples(const void* data, size_t nbytes, size_t nframes) = 0;
};

class IEncoderStat {
public:
    virtual ~IEncoderStat() = default;
    virtual uint64_t samplesRead() = 0;
    virtual uint64_t samplesWritten() = 0;
    virtual uint64_t framesWritten() = 0;
    virtual double currentBitrate() = 0;
    virtual double overallBitrate() = 0;
};

class CoreAudioEncoder : public IEncoder, public IEncoderStat {
public:
    explicit CoreAudioEncoder(const AudioConverterXX& converter);

    void setSource(const std::shared_ptr<ISource>& source) override { m_src = source; }
    void setSink(const std::shared_ptr<ISink>& sink) override { m_sink = sink; }
    UInt32 encodeChunk(UInt32 npackets) override;
    ISource* src() override { return m_src.get(); }
    AudioStreamBasicDescription getInputDescription() override { return m_input_desc; }
    AudioStreamBasicDescription getOutputDescription() override { return m_output_desc; }
    AudioFilePacketTableInfo getGaplessInfo() override;
    size_t readSamples(void* buffer, size_t nframes) override;
    void writeSamples(const void* data, size_t nbytes, size_t nframes) override;

    uint64_t samplesRead() override { return m_src ? m_src->getPosition() : 0; }
    uint64_t samplesWritten() override { return m_samples_written; }
    uint64_t framesWritten() override { return m_packets_written; }
    double currentBitrate() override { return m_current_bitrate; }
    double overallBitrate() override;

    AudioConverterXX& converter() { return m_converter; }

protected:
    static OSStatus staticInputDataProc(AudioConverterRef converter, UInt32* npackets,
                                        AudioBufferList* abl, AudioStreamPacketDescription** aspd,
                                        void* userData);
    OSStatus inputDataProc(UInt32* npackets, AudioBufferList* abl);
    // Up to nframes frames of input at *data, valid until the next call: the converter reads
    // them where they lie. By default they are read into the encoder's own buffer.
    virtual size_t borrowSamples(size_t nframes, const void** data);
    // Counts a packet that reached the sink (the padded encoder writes some packets itself).
    void countWritten(size_t nbytes, size_t nframes);

    AudioConverterXX m_converter;
    bool m_externally_framed = false;
    bool m_variable_frames = false;
    std::shared_ptr<ISource> m_src;
    std::shared_ptr<ISink> m_sink;
    std::unique_ptr<AudioBufferList, void (*)(void*)> m_abl;
    std::vector<uint8_t> m_input_buffer;
    std::vector<uint8_t> m_output_buffer;
    std::vector<AudioStreamPacketDescription> m_packet_desc;
    AudioStreamBasicDescription m_input_desc;
    AudioStreamBasicDescription m_output_desc;
    int64_t m_samples_written = 0;
    int64_t m_packets_written = 0;
    int64_t m_bytes_written = 0;
    double m_current_bitrate = 0;
    double m_output_rate = 0;
};

/*
 * Converts on demand: readSamples stores the caller's buffer in m_dest and runs one encodeChunk,
 * which pulls from the source and hands the result to writeSamples to be copied there. m_dest
 * therefore has meaning only while readSamples runs.
 */
#include "coreaudio/CoreAudioResampler.h"

#include <cmath>
#include <cstring>

CoreAudioResampler::CoreAudioResampler(const std::shared_ptr<ISource>& src, double rate,
                                       UInt32 complexity, int quality)
    : FilterBase(src)
{
    init(quality, complexity, rate);
}

void CoreAudioResampler::init(int quality, UInt32 complexity, double rate)
{
    m_quality = quality < 0 ? 0 : quality > 127 ? 127 : quality;
    m_complexity = complexity ? complexity : kAudioConverterSampleRateConverterComplexity_Mastering;
    m_rate = std::trunc(rate);
    const AudioStreamBasicDescription& in = m_src->getSampleFormat();
    const UInt32 channels = in.mChannelsPerFrame;
    m_asbd = {m_rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
              4 * channels, 1, 4 * channels, channels, 32, 0};
    uint64_t srcLength = m_src->length();
    // An unknown length must not be scaled like a real one. Known lengths round to the nearest
    // frame: 1000 at 44100 Hz become 1088 at 48000 Hz.
    if (srcLength == kUnknownLength)
        m_length = kUnknownLength;
    else
        m_length = uint64_t(double(srcLength) * m_rate / in.mSampleRate + 0.5);
    m_converter = AudioConverterXX(in, m_asbd);
    m_converter.setSampleRateConverterQuality(UInt32(m_quality));
    m_converter.setSampleRateConverterComplexity(m_complexity);
    m_encoder = std::make_shared<CoreAudioEncoder>(m_converter);
    m_encoder->setSource(m_src);
    // The filter owns the encoder, so the pointer back has an empty deleter; an owning one would
    // delete the filter when the encoder lets go.
    m_encoder->setSink(std::shared_ptr<ISink>(static_cast<ISink*>(this), [](ISink*) {}));
}

size_t CoreAudioResampler::readSamples(void* buffer, size_t nframes)
{
    m_dest = buffer;
    size_t frames = m_encoder->encodeChunk(UInt32(nframes));
    m_position += int64_t(frames);
    return frames;
}

void CoreAudioResampler::writeSamples(const void* data, size_t nbytes, size_t)
{
    // Copies to the start of the buffer, so a chunk has to arrive in a single call.
    std::memcpy(m_dest, data, nbytes);
}

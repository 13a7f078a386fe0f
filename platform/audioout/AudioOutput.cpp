#include "platform/audioout/AudioOutput.h"

#include "platform/StopRequest.h"

#include <alsa/asoundlib.h>

#include <bit>
#include <cerrno>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// The library prints its own diagnostics to standard error; ours travel in exceptions.
void quietErrors(const char*, int, const char*, int, const char*, ...) {}

[[noreturn]] void fail(const std::string& what, int error)
{
    throw AudioOutputError(what + ": " + snd_strerror(error));
}

snd_pcm_format_t alsaFormat(AudioSampleType type)
{
    switch (type) {
    case AudioSampleType::UInt8: return SND_PCM_FORMAT_U8;
    case AudioSampleType::Int16: return SND_PCM_FORMAT_S16_LE;
    case AudioSampleType::Int24: return SND_PCM_FORMAT_S24_3LE;
    case AudioSampleType::Int32: return SND_PCM_FORMAT_S32_LE;
    case AudioSampleType::Float32: return SND_PCM_FORMAT_FLOAT_LE;
    case AudioSampleType::Float64: return SND_PCM_FORMAT_FLOAT64_LE;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

// Speaker positions of the WAVE mask bits, in bit order.
const unsigned kPositions[] = {
    SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_RL, SND_CHMAP_RR,
    SND_CHMAP_FLC, SND_CHMAP_FRC, SND_CHMAP_RC, SND_CHMAP_SL, SND_CHMAP_SR, SND_CHMAP_TC,
    SND_CHMAP_TFL, SND_CHMAP_TFC, SND_CHMAP_TFR, SND_CHMAP_TRL, SND_CHMAP_TRC, SND_CHMAP_TRR,
};

// Tells the device which speaker each channel feeds. Devices that cannot take a map play the
// channels in their own order, as they would without one, so a refusal is not an error.
void setChannelMap(snd_pcm_t* pcm, uint32_t mask, uint32_t channels)
{
    if (mask == 0 || uint32_t(std::popcount(mask)) != channels || mask >> std::size(kPositions))
        return;
    std::vector<unsigned> storage(1 + channels);
    auto* map = reinterpret_cast<snd_pcm_chmap_t*>(storage.data());
    map->channels = channels;
    unsigned n = 0;
    for (unsigned bit = 0; bit < std::size(kPositions); ++bit)
        if (mask & (1u << bit))
            map->pos[n++] = kPositions[bit];
    snd_pcm_set_chmap(pcm, map);
}

} // namespace

uint32_t bytesPerSample(AudioSampleType type)
{
    switch (type) {
    case AudioSampleType::UInt8: return 1;
    case AudioSampleType::Int16: return 2;
    case AudioSampleType::Int24: return 3;
    case AudioSampleType::Int32:
    case AudioSampleType::Float32: return 4;
    case AudioSampleType::Float64: return 8;
    }
    return 0;
}

AudioOutput::~AudioOutput()
{
    close();
}

void AudioOutput::open(const AudioOutputFormat& format, const std::string& device)
{
    close();
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(quietErrors); });
    if (format.channels == 0 || format.channels > 256 || format.rate == 0)
        throw AudioOutputError("sound device: unsupported format (" + std::to_string(format.channels) +
                               " channels at " + std::to_string(format.rate) + " Hz)");
    snd_pcm_t* pcm = nullptr;
    int error = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (error < 0)
        fail("cannot open the sound device \"" + device + "\"", error);
    // Half a second of buffering, with the sound system converting what the device lacks.
    error = snd_pcm_set_params(pcm, alsaFormat(format.sampleType), SND_PCM_ACCESS_RW_INTERLEAVED,
                               format.channels, format.rate, 1, 500000);
    if (error < 0) {
        snd_pcm_close(pcm);
        fail("the sound device refuses " + std::to_string(format.channels) + " channels of " +
                 snd_pcm_format_name(alsaFormat(format.sampleType)) + " at " + std::to_string(format.rate) + " Hz",
             error);
    }
    setChannelMap(pcm, format.channelMask, format.channels);
    m_pcm = pcm;
    m_format = format;
    m_frameBytes = size_t(bytesPerSample(format.sampleType)) * format.channels;
}

void AudioOutput::write(const void* data, size_t bytes)
{
    if (!m_pcm)
        throw AudioOutputError("sound device: not open");
    if (bytes % m_frameBytes)
        throw AudioOutputError("sound device: a write must hold whole frames");
    const auto* p = static_cast<const uint8_t*>(data);
    snd_pcm_uframes_t frames = bytes / m_frameBytes;
    while (frames > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(m_pcm, p, frames);
        if (written == -EAGAIN)
            continue;
        if (written < 0) {
            // An underrun, a suspend or an interrupted wait: recover and write the rest.
            int error = snd_pcm_recover(m_pcm, int(written), 1);
            if (error < 0)
                fail("playback failed", error);
            continue;
        }
        p += size_t(written) * m_frameBytes;
        frames -= snd_pcm_uframes_t(written);
    }
}

void AudioOutput::drain()
{
    if (!m_pcm)
        return;
    int error;
    // A stop request interrupts the wait for the device to play out what it holds.
    while ((error = snd_pcm_drain(m_pcm)) == -EAGAIN || (error == -EINTR && !platform::stopRequested())) {
    }
    if (error == -EINTR) {
        snd_pcm_drop(m_pcm);
        error = 0;
    }
    if (error < 0 && error != -EPIPE && error != -ESTRPIPE)
        fail("playback failed", error);
    // Drained devices stop; prepare for the next write.
    error = snd_pcm_prepare(m_pcm);
    if (error < 0)
        fail("playback failed", error);
}

void AudioOutput::close()
{
    if (m_pcm) {
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_format = {};
    m_frameBytes = 0;
}

} // namespace platform

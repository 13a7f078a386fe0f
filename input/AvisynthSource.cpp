#include "input/AvisynthSource.h"

#include "core/SampleUtils.h"
#include "platform/Files.h"

#include <algorithm>
#include <stdexcept>

namespace {

avs::Value stringValue(const char* s)
{
    avs::Value v{};
    v.type = 's';
    v.d.string = s;
    return v;
}

avs::Value boolValue(bool b)
{
    avs::Value v{};
    v.type = 'b';
    v.d.boolean = b;
    return v;
}

// The bytes the host gives each sample of a type; 0 for a type this source cannot read.
unsigned bytesPerSample(int sampleType)
{
    switch (sampleType) {
    case avs::kSampleInt8: return 1;
    case avs::kSampleInt16: return 2;
    case avs::kSampleInt24: return 3;
    case avs::kSampleInt32:
    case avs::kSampleFloat: return 4;
    default: return 0;
    }
}

// The script's name as the host opens it: the file name's own bytes. A wide name that holds
// something no file name can (a NUL, a lone surrogate that stands for no byte, a value beyond
// Unicode) has no such form.
std::string scriptPath(const std::wstring& path)
{
    for (wchar_t c : path) {
        const uint32_t u = uint32_t(c);
        const bool escapedByte = u >= 0xDC80 && u <= 0xDCFF;
        if (u == 0 || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF && !escapedByte))
            throw std::runtime_error("Unicode path is not available for avs");
    }
    return platform::nativePath(path);
}

} // namespace

AvisynthSource::AvisynthSource(const std::wstring& path) : AvisynthSource(path, AvisynthModule::instance()) {}

AvisynthSource::AvisynthSource(const std::wstring& path, AvisynthModule& module) : m_module(module)
{
    if (!m_module.loaded())
        throw std::runtime_error("Avisynth not loaded");

    avs::ScriptEnvironment* env = m_module.create_script_environment(2);
    if (!env)
        throw std::runtime_error("avs_create_script_environment");
    m_env = std::shared_ptr<avs::ScriptEnvironment>(env, m_module.delete_script_environment);
    if (const char* error = m_module.get_error(env); error && *error)
        throw std::runtime_error(error);

    const std::string narrowPath = scriptPath(path);
    avs::Value value = m_module.invoke(env, "Import", stringValue(narrowPath.c_str()), nullptr);
    if (value.type == 'e') {
        // The text belongs to the value; copy it before letting the value go.
        std::string message = value.d.string ? value.d.string : "";
        m_module.release_value(value);
        throw std::runtime_error(message);
    }

    // A host that runs scripts on several threads wants the clip behind its distributor; a host
    // without the notion answers with something other than an integer mode.
    avs::Value mode = m_module.invoke(env, "GetMTMode", boolValue(false), nullptr);
    m_module.release_value(mode);
    if (mode.type == 'i' && mode.d.integer >= 1 && mode.d.integer <= 4) {
        avs::Value distributed = m_module.invoke(env, "Distributor", value, nullptr);
        m_module.release_value(value);
        value = distributed;
    }

    if (value.type != 'c') {
        m_module.release_value(value);
        throw std::runtime_error("Cannot get clip");
    }
    avs::Clip* clip = m_module.take_clip(value, env);
    m_module.release_value(value);
    if (!clip)
        throw std::runtime_error("Cannot get clip");
    m_clip = std::shared_ptr<avs::Clip>(clip, m_module.release_clip);

    const avs::VideoInfo* info = m_module.get_video_info(clip);
    if (info->audio_samples_per_second == 0)
        throw std::runtime_error("No audio in the clip");
    m_bytes_per_sample = bytesPerSample(info->sample_type);
    if (!m_bytes_per_sample || info->nchannels <= 0)
        throw std::runtime_error("Unsupported audio format in the clip");

    const bool isFloat = info->sample_type == avs::kSampleFloat;
    const unsigned bits = isFloat ? 32 : m_bytes_per_sample * 8;
    m_asbd.mSampleRate = info->audio_samples_per_second;
    m_asbd.mFormatID = kAudioFormatLinearPCM;
    m_asbd.mFormatFlags = isFloat ? 9 : bits == 32 ? 12 : 20;
    m_asbd.mBytesPerPacket = m_asbd.mBytesPerFrame = 4 * uint32_t(info->nchannels);
    m_asbd.mFramesPerPacket = 1;
    m_asbd.mChannelsPerFrame = uint32_t(info->nchannels);
    m_asbd.mBitsPerChannel = bits;
    m_asbd.mReserved = 0;
    m_length = std::max<int64_t>(info->num_audio_samples, 0);
    m_position = 0;
}

size_t AvisynthSource::readSamples(void* buffer, size_t nframes)
{
    if (m_position >= m_length)
        return 0;
    const int64_t n = std::min<int64_t>(int64_t(nframes), m_length - m_position);
    if (n == 0)
        return 0;

    const size_t channels = m_asbd.mChannelsPerFrame;
    const size_t bytes = size_t(n) * channels * m_bytes_per_sample;
    if (m_buffer.size() < bytes)
        m_buffer.resize(bytes);
    // A failed fetch would otherwise reach the encoder as silence or stale samples.
    if (m_module.get_audio(m_clip.get(), m_buffer.data(), m_position, n) != 0) {
        const char* error = m_module.get_error(m_env.get());
        throw std::runtime_error(error && *error ? error : "avs_get_audio");
    }

    size_t nbytes = bytes;
    util::unpack(m_buffer.data(), buffer, &nbytes, m_bytes_per_sample, 4);
    if (m_asbd.mBitsPerChannel <= 8) {
        // The host's 8-bit samples are unsigned.
        auto* samples = static_cast<uint32_t*>(buffer);
        for (size_t i = 0, count = size_t(n) * channels; i < count; ++i)
            samples[i] ^= 0x80000000u;
    }
    m_position += n;
    return size_t(n);
}

// The audio of an AviSynth script, evaluated by the script host's library. Video is ignored; the
// clip must carry audio. Every sample leaves in a 32-bit container (integers left-justified).
#pragma once

#include "core/ISource.h"
#include "input/AvisynthInterface.h"

#include <memory>
#include <string>
#include <vector>

class AvisynthSource : public ISeekableSource {
public:
    // Throws std::runtime_error when the host is missing, the script fails or has no audio.
    explicit AvisynthSource(const std::wstring& path);
    AvisynthSource(const std::wstring& path, AvisynthModule& module);

    uint64_t length() override { return uint64_t(m_length); }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return nullptr; }
    uint64_t getPosition() override { return uint64_t(m_position); }
    size_t readSamples(void* buffer, size_t nframes) override;
    bool isSeekable() override { return true; }
    void seekTo(int64_t frame) override { m_position = frame; }

private:
    int64_t m_length = 0;
    int64_t m_position = 0;
    std::vector<uint8_t> m_buffer;
    std::shared_ptr<avs::ScriptEnvironment> m_env;
    std::shared_ptr<avs::Clip> m_clip;
    AudioStreamBasicDescription m_asbd{};
    unsigned m_bytes_per_sample = 0; // in the host's own layout
    AvisynthModule& m_module;
};

// Owning wrappers of toolbox audio files and codec instances (copies share the handle), and the
// choice of the encoder's channel layout for a source.
#pragma once

#include "core/ISource.h"
#include "platform/toolbox/api/AudioToolbox.h"
#include <memory>
#include <vector>

struct Options;

class AudioFileX {
public:
    AudioFileX() = default;
    AudioFileX(AudioFileID file, bool owned) { attach(file, owned); }
    // An owned handle is closed with AudioFileClose when the last copy goes.
    void attach(AudioFileID file, bool owned);
    operator AudioFileID() const { return m_file.get(); }
    UInt32 getFileFormat();
    std::vector<uint8_t> getMagicCookie();

private:
    std::shared_ptr<OpaqueAudioFileID> m_file;
};

class AudioCodecX {
public:
    AudioCodecX() = default;
    // The first registered encoder ('aenc') of the subtype; "codec not found" when none.
    explicit AudioCodecX(UInt32 codecSubtype);
    void attach(AudioComponentInstance instance, bool owned);
    operator AudioCodec() const { return m_codec.get(); }
    std::vector<AudioValueRange> getAvailableOutputSampleRates();
    std::vector<UInt32> getAvailableOutputChannelLayoutTags();

private:
    std::shared_ptr<ComponentInstanceRecord> m_codec;
};

namespace util {
// The AAC or ALAC channel layout tag for the source's channels; refuses layouts the encoder of
// options.output_format does not offer. maskOut, when given, receives the channel mask.
UInt32 getChannelLayoutForCodec(ISource* source, const Options& options, uint32_t* maskOut);
} // namespace util

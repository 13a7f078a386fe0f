/*
 * Wraps toolbox file and codec handles in shared pointers and picks the channel layout tag for
 * encoding a source. Properties of variable length are read in two steps: ask for the size, then
 * fetch into a vector of that size. The layout choice reduces the source's channels to a speaker
 * mask, maps the mask to a tag and checks that tag against a short-lived codec instance.
 */
#include "coreaudio/AudioObjects.h"

#include "core/ChannelLayout.h"
#include "core/Options.h"
#include "coreaudio/CoreAudioException.h"
#include <algorithm>
#include <stdexcept>

void AudioFileX::attach(AudioFileID file, bool owned)
{
    // The deleter carries the ownership: a borrowed handle gets an empty one, so copies count
    // references but the handle stays open. Either way reset gives up this object's share of an
    // earlier handle.
    if (owned)
        m_file.reset(file, AudioFileClose);
    else
        m_file.reset(file, [](AudioFileID) {});
}

UInt32 AudioFileX::getFileFormat()
{
    UInt32 size = sizeof(UInt32), value = 0;
    CHECKCA(AudioFileGetProperty(m_file.get(), kAudioFilePropertyFileFormat, &size, &value));
    return value;
}

std::vector<uint8_t> AudioFileX::getMagicCookie()
{
    UInt32 size = 0, writable = 0;
    CHECKCA(AudioFileGetPropertyInfo(m_file.get(), kAudioFilePropertyMagicCookieData, &size, &writable));
    std::vector<uint8_t> vec(size);
    // A reported size of 0 yields an empty vector without a second call.
    if (size)
        CHECKCA(AudioFileGetProperty(m_file.get(), kAudioFilePropertyMagicCookieData, &size, vec.data()));
    vec.resize(size);
    return vec;
}

AudioCodecX::AudioCodecX(UInt32 codecSubtype)
{
    AudioComponentDescription cd = {fourcc("aenc"), codecSubtype, 0, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &cd);
    if (!component)
        throw std::runtime_error("AudioComponentFindNext(): codec not found");
    AudioComponentInstance aci = nullptr;
    CHECKCA(AudioComponentInstanceNew(component, &aci));
    attach(aci, true);
}

void AudioCodecX::attach(AudioComponentInstance instance, bool owned)
{
    if (owned)
        m_codec.reset(instance, AudioComponentInstanceDispose);
    else
        m_codec.reset(instance, [](AudioComponentInstance) {});
}

std::vector<AudioValueRange> AudioCodecX::getAvailableOutputSampleRates()
{
    UInt32 size = 0;
    Boolean writable = 0;
    CHECKCA(AudioCodecGetPropertyInfo(m_codec.get(), kAudioCodecPropertyAvailableOutputSampleRates, &size, &writable));
    // The division rounds down, and size is then recomputed from the element count so that it
    // matches the buffer: 40 bytes of 16-byte ranges give 2 entries and a request for 32 bytes.
    std::vector<AudioValueRange> vec(size / sizeof(AudioValueRange));
    if (vec.empty())
        return vec;
    size = UInt32(vec.size() * sizeof(AudioValueRange));
    CHECKCA(AudioCodecGetProperty(m_codec.get(), kAudioCodecPropertyAvailableOutputSampleRates, &size, vec.data()));
    vec.resize(size / sizeof(AudioValueRange));
    return vec;
}

std::vector<UInt32> AudioCodecX::getAvailableOutputChannelLayoutTags()
{
    UInt32 size = 0;
    Boolean writable = 0;
    CHECKCA(AudioCodecGetPropertyInfo(m_codec.get(), kAudioCodecPropertyAvailableOutputChannelLayoutTags, &size, &writable));
    std::vector<UInt32> vec(size / sizeof(UInt32));
    if (vec.empty())
        return vec;
    size = UInt32(vec.size() * sizeof(UInt32));
    CHECKCA(AudioCodecGetProperty(m_codec.get(), kAudioCodecPropertyAvailableOutputChannelLayoutTags, &size, vec.data()));
    vec.resize(size / sizeof(UInt32));
    return vec;
}

namespace util {

UInt32 getChannelLayoutForCodec(ISource* source, const Options& options, uint32_t* maskOut)
{
    const unsigned channels = source->getSampleFormat().mChannelsPerFrame;
    const ChannelLabels* labels = source->getChannels();
    uint32_t mask = 0;
    if (labels) {
        for (AudioChannelLabel label : *labels) {
            if (label == 0 || label > 32) // no mask bit stands for these
                throw std::runtime_error("Not supported channel layout");
            // Label n sets bit n - 1, so labels 1, 2 and 3 give mask 7. The order of the channels
            // is lost here, and a repeated label adds nothing.
            mask |= 1u << (label - 1);
        }
    } else {
        // The range check keeps the table index within 0 to 7.
        if (channels < 1 || channels > 8)
            throw std::runtime_error("Not supported channel layout");
        mask = kDefaultChannelMasks[channels - 1];
    }
    UInt32 tag = chanmap::aacLayoutTagFromMask(mask);
    {
        AudioCodecX codec(options.output_format);
        // This tag skips the encoder's list because AudioConverterXX encodes it under the
        // encoder's own 7.1 tag. That route is for AAC, hence the refusal for Apple Lossless.
        if (tag == kAudioChannelLayoutTag_AAC_7_1_B) {
            if (options.output_format == kAudioFormatAppleLossless)
                throw std::runtime_error("Channel layout not supported");
        } else {
            std::vector<UInt32> tags = codec.getAvailableOutputChannelLayoutTags();
            if (std::find(tags.begin(), tags.end(), tag) == tags.end())
                throw std::runtime_error("Channel layout not supported");
        }
    }
    if (maskOut)
        *maskOut = mask;
    return tag;
}

} // namespace util

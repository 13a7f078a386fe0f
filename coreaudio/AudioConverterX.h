// Owning wrapper of a toolbox audio converter (copies share the handle), the variant that lets
// the AAC encoder carry a 7.1 layout with rear surrounds, and the AAC rate-control set-up.
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"
#include <memory>
#include <vector>

using AudioChannelLayoutPtr = std::shared_ptr<AudioChannelLayout>;

class AudioConverterX {
public:
    AudioConverterX() = default;
    AudioConverterX(const AudioStreamBasicDescription& iasbd, const AudioStreamBasicDescription& oasbd);
    virtual ~AudioConverterX() = default;
    operator AudioConverterRef() const { return m_converter.get(); }
    AudioConverterRef get() const { return m_converter.get(); }

    virtual std::vector<uint8_t> getCompressionMagicCookie();
    virtual AudioChannelLayoutPtr getInputChannelLayout();
    virtual void setInputChannelLayout(const AudioChannelLayout& layout);
    virtual AudioChannelLayoutPtr getOutputChannelLayout();
    virtual void setOutputChannelLayout(const AudioChannelLayout& layout);

    UInt32 getEncodeBitRate();
    void setEncodeBitRate(UInt32 value);
    std::vector<AudioValueRange> getApplicableEncodeBitRates();
    UInt32 getBitRateControlMode();
    void setBitRateControlMode(UInt32 value);
    UInt32 getCodecQuality();
    void setCodecQuality(UInt32 value);
    UInt32 getSoundQualityForVBR();
    void setSoundQualityForVBR(UInt32 value);
    AudioStreamBasicDescription getInputStreamDescription();
    AudioStreamBasicDescription getOutputStreamDescription();
    UInt32 getMaximumOutputPacketSize();
    AudioConverterPrimeInfo getPrimeInfo();
    void setPrimeInfo(const AudioConverterPrimeInfo& info);
    void setDecompressionMagicCookie(const std::vector<uint8_t>& v);
    // A decoder's readings of its stream, richest first; empty when the decoder keeps none.
    std::vector<AudioFormatListItem> getFormatList();
    // The packets a decoder concealed as damaged so far; 0 when it cannot tell.
    UInt32 getDamagedPacketCount() { return damagedPacketCount(m_converter.get()); }
    static UInt32 damagedPacketCount(AudioConverterRef converter);
    void setSampleRateConverterQuality(UInt32 quality);
    void setSampleRateConverterComplexity(UInt32 complexity);

protected:
    std::shared_ptr<OpaqueAudioConverter> m_converter;
};

// Encodes the 7.1 rear-surround layout (tag 0x00B70008) under the AAC encoder's own 7.1 tag and
// rewrites the decoder configuration so that decoders see the rear-surround layout.
class AudioConverterXX : public AudioConverterX {
public:
    AudioConverterXX() = default;
    AudioConverterXX(const AudioStreamBasicDescription& iasbd, const AudioStreamBasicDescription& oasbd)
        : AudioConverterX(iasbd, oasbd)
    {
    }
    std::vector<uint8_t> getCompressionMagicCookie() override;
    AudioChannelLayoutPtr getInputChannelLayout() override;
    void setInputChannelLayout(const AudioChannelLayout& layout) override;
    AudioChannelLayoutPtr getOutputChannelLayout() override;
    void setOutputChannelLayout(const AudioChannelLayout& layout) override;

private:
    bool isAACOutput();
    UInt32 m_input_layout_tag = 0;
    UInt32 m_output_layout_tag = 0;
};

namespace util {
// Applies the rate-control options to an AAC converter: mode (3 = true VBR), value (VBR quality,
// or bit rate: 0 = highest, >= 8000 bit/s, >= 8 kbit/s, else bits per sample), codec quality.
void configureAACEncoder(AudioConverterX& converter, UInt32 mode, double value, UInt32 quality);

// The cookie of an AAC converter rewritten for the rear-surround 7.1 layout.
std::vector<uint8_t> rewriteCookieForRearSurround71(const std::vector<uint8_t>& cookie);
} // namespace util

/*
 * Wraps an AudioConverter in typed property calls and adds what AAC encoding needs on top.
 * AudioConverterXX handles the rear-surround 7.1 layout: it gives the encoder a substitute tag,
 * remembers the requested one, reports that one back and has the magic cookie rewritten to
 * describe it. The output layout must therefore be set before the cookie is fetched, and also
 * before configureAACEncoder, which reads the layout when it derives a bit rate from bits per
 * sample. The free functions rebuild the cookie's descriptors and choose the encoder's rate
 * settings.
 */
#include "coreaudio/AudioConverterX.h"

#include "core/BitWriter.h"
#include "coreaudio/AudioSpecificConfig.h"
#include "coreaudio/CoreAudioException.h"
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

// The low 16 bits of a layout tag hold the channel count, 8 in both tags, so swapping one for the
// other does not change the number of channels.
constexpr UInt32 kRearSurround71 = kAudioChannelLayoutTag_AAC_7_1_B; // 0x00B70008
constexpr UInt32 kEncoder71 = kAudioChannelLayoutTag_MPEG_7_1_B;     // 0x007F0008

// The header takes 12 bytes and each description 20. At least one description is counted because
// the struct itself declares one: a tag-only layout gives 32 bytes, one with 8 descriptions 172.
UInt32 layoutSize(const AudioChannelLayout& layout)
{
    UInt32 n = layout.mNumberChannelDescriptions ? layout.mNumberChannelDescriptions : 1;
    return 12 + 20 * n;
}

// The layout is zero-initialised, so it has no bitmap and no descriptions. It comes from new and
// needs delete, unlike the calloc layouts below, so each pointer carries its own deleter.
AudioChannelLayoutPtr makeTagOnlyLayout(UInt32 tag)
{
    AudioChannelLayout* layout = new AudioChannelLayout{};
    layout->mChannelLayoutTag = tag;
    return AudioChannelLayoutPtr(layout, [](AudioChannelLayout* p) { delete p; });
}

// Writes an MPEG-4 descriptor length in its four-byte form: 7 bits per byte, highest first, with
// the top bit set on all but the last. 300 becomes 80 80 82 2C in hex. The four bytes at position
// at must already exist, and the length must be below 2^28.
void putLength4(std::vector<uint8_t>& out, size_t at, uint32_t length)
{
    out[at] = uint8_t(0x80 | ((length >> 21) & 0x7F));
    out[at + 1] = uint8_t(0x80 | ((length >> 14) & 0x7F));
    out[at + 2] = uint8_t(0x80 | ((length >> 7) & 0x7F));
    out[at + 3] = uint8_t(length & 0x7F);
}

} // namespace

AudioConverterX::AudioConverterX(const AudioStreamBasicDescription& iasbd,
                                 const AudioStreamBasicDescription& oasbd)
{
    AudioConverterRef converter = nullptr;
    CHECKCA(AudioConverterNew(&iasbd, &oasbd, &converter));
    // From here the converter is disposed of together with its last owner.
    m_converter.reset(converter, AudioConverterDispose);
}

std::vector<uint8_t> AudioConverterX::getCompressionMagicCookie()
{
    UInt32 size = 0;
    Boolean writable = 0;
    CHECKCA(AudioConverterGetPropertyInfo(m_converter.get(), kAudioConverterCompressionMagicCookie, &size, &writable));
    std::vector<uint8_t> vec(size);
    // A converter without a cookie reports size 0, and the result is then an empty vector.
    if (size)
        CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterCompressionMagicCookie, &size, vec.data()));
    // The fetch may store fewer bytes than announced; size now holds the real count.
    vec.resize(size);
    return vec;
}

AudioChannelLayoutPtr AudioConverterX::getInputChannelLayout()
{
    UInt32 size = 0;
    Boolean writable = 0;
    CHECKCA(AudioConverterGetPropertyInfo(m_converter.get(), kAudioConverterInputChannelLayout, &size, &writable));
    // Allocates at least a whole AudioChannelLayout, zero-filled, so that its fixed fields can be
    // read even when the converter reports a smaller size.
    AudioChannelLayoutPtr acl(static_cast<AudioChannelLayout*>(std::calloc(1, size < sizeof(AudioChannelLayout) ? sizeof(AudioChannelLayout) : size)), std::free);
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterInputChannelLayout, &size, acl.get()));
    return acl;
}

AudioChannelLayoutPtr AudioConverterX::getOutputChannelLayout()
{
    UInt32 size = 0;
    Boolean writable = 0;
    CHECKCA(AudioConverterGetPropertyInfo(m_converter.get(), kAudioConverterOutputChannelLayout, &size, &writable));
    // Padded like the input layout: a reported size of 12 still gets 32 zeroed bytes.
    AudioChannelLayoutPtr acl(static_cast<AudioChannelLayout*>(std::calloc(1, size < sizeof(AudioChannelLayout) ? sizeof(AudioChannelLayout) : size)), std::free);
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterOutputChannelLayout, &size, acl.get()));
    return acl;
}

void AudioConverterX::setInputChannelLayout(const AudioChannelLayout& value)
{
    UInt32 size = layoutSize(value);
    CHECKCA(AudioConverterSetProperty(m_converter.get(), kAudioConverterInputChannelLayout, size, &value));
}

void AudioConverterX::setOutputChannelLayout(const AudioChannelLayout& value)
{
    UInt32 size = layoutSize(value);
    CHECKCA(AudioConverterSetProperty(m_converter.get(), kAudioConverterOutputChannelLayout, size, &value));
}

UInt32 AudioConverterX::getEncodeBitRate()
{
    UInt32 size = sizeof(UInt32), value = 0;
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterEncodeBitRate, &size, &value));
    return value;
}

void AudioConverterX::setEncodeBitRate(UInt32 value)
{
    CHECKCA(AudioConverterSetProperty(m_converter.get(), kAudioConverterEncodeBitRate, sizeof value, &value));
}

std::vector<AudioFormatListItem> AudioConverterX::getFormatList()
{
    UInt32 size = 0;
    Boolean writable = 0;
    // A converter that does not offer the list gives an empty result, not an exception; a failure
    // of the fetch below does throw.
    if (AudioConverterGetPropertyInfo(m_converter.get(), kAudioConverterPropertyFormatList, &size, &writable) != 0)
        return {};
    std::vector<AudioFormatListItem> vec(size / sizeof(AudioFormatListItem));
    if (vec.empty())
        return vec;
    // Recomputed from whole items, so the size passed on matches the vector even if the reported
    // one was not a multiple of the item size.
    size = UInt32(vec.size() * sizeof(AudioFormatListItem));
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterPropertyFormatList, &size, vec.data()));
    vec.resize(size / sizeof(AudioFormatListItem));
    return vec;
}

// Accepts a null reference and never throws. A result of 0 can mean no damaged packets, no
// converter or a property that could not be read, so callers cannot tell these apart.
UInt32 AudioConverterX::damagedPacketCount(AudioConverterRef converter)
{
    UInt32 count = 0, size = sizeof count;
    if (!converter || AudioConverterGetProperty(converter, kAudioConverterPropertyDamagedPacketCount, &size, &count) != 0)
        return 0;
    return count;
}

// Sizes and trims the list like getFormatList, but here a missing property throws.
std::vector<AudioValueRange> AudioConverterX::getApplicableEncodeBitRates()
{
    UInt32 size = 0;
    Boolean writable = 0;
    CHECKCA(AudioConverterGetPropertyInfo(m_converter.get(), kAudioConverterApplicableEncodeBitRates, &size, &writable));
    std::vector<AudioValueRange> vec(size / sizeof(AudioValueRange));
    // Nothing to fetch; the caller gets an empty list and has to cope with it.
    if (vec.empty())
        return vec;
    size = UInt32(vec.size() * sizeof(AudioValueRange));
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterApplicableEncodeBitRates, &size, vec.data()));
    vec.resize(size / sizeof(AudioValueRange));
    return vec;
}

UInt32 AudioConverterX::getBitRateControlMode()
{
    UInt32 size = sizeof(UInt32), result = 0;
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioCodecPropertyBitRateControlMode, &size, &result));
    return result;
}

void AudioConverterX::setBitRateControlMode(UInt32 value)
{
    CHECKCA(AudioConverterSetProperty(m_converter.get(), kAudioCodecPropertyBitRateControlMode, sizeof value, &value));
}

UInt32 AudioConverterX::getCodecQuality()
{
    UInt32 size = sizeof(UInt32), result = 0;
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterCodecQuality, &size, &result));
    return result;
}

void AudioConverterX::setCodecQuality(UInt32 value)
{
    CHECKCA(AudioConverterSetProperty(m_converter.get(), kAudioConverterCodecQuality, sizeof value, &value));
}

UInt32 AudioConverterX::getSoundQualityForVBR()
{
    UInt32 size = sizeof(UInt32), result = 0;
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioCodecPropertySoundQualityForVBR, &size, &result));
    return result;
}

void AudioConverterX::setSoundQualityForVBR(UInt32 value)
{
    CHECKCA(AudioConverterSetProperty(m_converter.get(), kAudioCodecPropertySoundQualityForVBR, sizeof value, &value));
}

AudioStreamBasicDescription AudioConverterX::getInputStreamDescription()
{
    UInt32 size = sizeof(AudioStreamBasicDescription);
    AudioStreamBasicDescription result{};
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterCurrentInputStreamDescription, &size, &result));
    return result;
}

AudioStreamBasicDescription AudioConverterX::getOutputStreamDescription()
{
    UInt32 size = sizeof(AudioStreamBasicDescription);
    AudioStreamBasicDescription result{};
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterCurrentOutputStreamDescription, &size, &result));
    return result;
}

UInt32 AudioConverterX::getMaximumOutputPacketSize()
{
    UInt32 size = sizeof(UInt32), result = 0;
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterPropertyMaximumOutputPacketSize, &size, &result));
    return result;
}

AudioConverterPrimeInfo AudioConverterX::getPrimeInfo()
{
    UInt32 size = sizeof(AudioConverterPrimeInfo);
    AudioConverterPrimeInfo result{};
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterPrimeInfo, &size, &result));
    return result;
}

void AudioConverterX::setPrimeInfo(const AudioConverterPrimeInfo& info)
{
    CHECKCA(AudioConverterSetProperty(m_converter.get(), kAudioConverterPrimeInfo, sizeof(info), &info));
}

void AudioConverterX::setDecompressionMagicCookie(const std::vector<uint8_t>& v)
{
    CHECKCA(AudioConverterSetProperty(m_converter.get(), kAudioConverterDecompressionMagicCookie, v.size(), v.data()));
}

void AudioConverterX::setSampleRateConverterQuality(UInt32 quality)
{
    CHECKCA(AudioConverterSetProperty(m_converter.get(), kAudioConverterSampleRateConverterQuality, sizeof quality, &quality));
}

void AudioConverterX::setSampleRateConverterComplexity(UInt32 complexity)
{
    CHECKCA(AudioConverterSetProperty(m_converter.get(), kAudioConverterSampleRateConverterComplexity, sizeof complexity, &complexity));
}

bool AudioConverterXX::isAACOutput()
{
    UInt32 size = sizeof(AudioStreamBasicDescription);
    AudioStreamBasicDescription result{};
    CHECKCA(AudioConverterGetProperty(m_converter.get(), kAudioConverterCurrentOutputStreamDescription, &size, &result));
    return result.mFormatID == kAudioFormatMPEG4AAC || result.mFormatID == kAudioFormatMPEG4AAC_HE;
}

void AudioConverterXX::setInputChannelLayout(const AudioChannelLayout& layout)
{
    // Only the tag is compared: the same speakers given as channel descriptions go to the
    // converter unchanged.
    if (layout.mChannelLayoutTag == kRearSurround71 && isAACOutput()) {
        m_input_layout_tag = kRearSurround71;
        AudioChannelLayout substitute{};
        substitute.mChannelLayoutTag = kEncoder71;
        // The qualified call goes straight to the base version; calling this class's own setter
        // would only add another round of checks.
        AudioConverterX::setInputChannelLayout(substitute);
    } else {
        AudioConverterX::setInputChannelLayout(layout);
    }
}

// The tag remembered here, not the input one, decides whether getCompressionMagicCookie rewrites
// the cookie.
void AudioConverterXX::setOutputChannelLayout(const AudioChannelLayout& layout)
{
    if (layout.mChannelLayoutTag == kRearSurround71 && isAACOutput()) {
        m_output_layout_tag = kRearSurround71;
        AudioChannelLayout substitute{};
        substitute.mChannelLayoutTag = kEncoder71;
        AudioConverterX::setOutputChannelLayout(substitute);
    } else {
        AudioConverterX::setOutputChannelLayout(layout);
    }
}

AudioChannelLayoutPtr AudioConverterXX::getInputChannelLayout()
{
    // The converter itself holds the substitute, so the caller's own tag is returned from memory.
    if (isAACOutput() && m_input_layout_tag == kRearSurround71)
        return makeTagOnlyLayout(kRearSurround71);
    return AudioConverterX::getInputChannelLayout();
}

AudioChannelLayoutPtr AudioConverterXX::getOutputChannelLayout()
{
    // As for the input, the answer is the requested layout and not the one the encoder was given.
    if (isAACOutput() && m_output_layout_tag == kRearSurround71)
        return makeTagOnlyLayout(kRearSurround71);
    return AudioConverterX::getOutputChannelLayout();
}

std::vector<uint8_t> AudioConverterXX::getCompressionMagicCookie()
{
    std::vector<uint8_t> cookie = AudioConverterX::getCompressionMagicCookie();
    // The encoder's cookie describes the substitute layout, so it is replaced only when rear
    // surround was requested for the output; otherwise it is returned as it came.
    if (!isAACOutput() || m_output_layout_tag != kRearSurround71)
        return cookie;
    return util::rewriteCookieForRearSurround71(cookie);
}

namespace util {

// Builds a new AudioSpecificConfig that spells out the speakers in a program_config_element, then
// copies the cookie descriptor by descriptor, putting the new config in place of the old. As the
// config changes size, the lengths of the descriptors around it are written again at the end.
std::vector<uint8_t> rewriteCookieForRearSurround71(const std::vector<uint8_t>& cookie)
{
    std::vector<uint8_t> old = extractAudioSpecificConfig(cookie.data(), cookie.data() + cookie.size());
    // The fields below are all taken from the first two bytes.
    if (old.size() < 2)
        throw std::runtime_error("Magic cookie format is different from expected!!");
    unsigned aot = old[0] >> 3;
    // The index straddles the two bytes: 12 38 in hex gives object type 2, index (2 << 1) | 0 = 4
    // and flags 0.
    unsigned sfi = ((old[0] & 7) << 1) | (old[1] >> 7);
    unsigned ga = old[1] & 7;

    BitWriter bw;
    bw.put(aot, 5);
    bw.put(sfi, 4);
    // Channel configuration 0 says that the layout comes from the element that follows.
    bw.put(0, 4);
    bw.put(ga, 3);
    bw.put(0, 4);   // element_instance_tag
    bw.put(1, 2);   // object_type: LC
    bw.put(sfi, 4);
    bw.put(2, 4);   // front elements
    bw.put(0, 4);   // side elements
    bw.put(2, 4);   // back elements
    bw.put(1, 2);   // lfe elements
    bw.put(0, 3);   // assoc data
    bw.put(0, 4);   // valid cc
    bw.put(0, 3);   // mixdown flags
    // The first bit of each entry is 1 for a channel pair and 0 for a single channel. One single,
    // three pairs and the LFE make 1 + 6 + 1 = 8 channels.
    bw.put(0, 1); bw.put(0, 4); // front: SCE 0
    bw.put(1, 1); bw.put(0, 4); // front: CPE 0
    bw.put(1, 1); bw.put(1, 4); // back: CPE 1
    bw.put(1, 1); bw.put(2, 4); // back: CPE 2
    bw.put(0, 4);               // lfe 0
    // 74 bits have been written by now, so 6 zero bits fill the tenth byte and the comment length
    // becomes the eleventh.
    if (bw.m_bitPos)
        bw.put(0, 8 - bw.m_bitPos);
    bw.put(0, 8); // comment_field_bytes
    std::vector<uint8_t> asc(bw.m_buffer.begin(), bw.m_buffer.begin() + bw.m_bytePos);
    // Whatever followed the first two bytes, such as an SBR extension, is kept behind the new
    // element.
    asc.insert(asc.end(), old.begin() + 2, old.end());

    std::vector<uint8_t> out;
    // SIZE_MAX marks a descriptor not yet seen.
    size_t esPos = SIZE_MAX, dcPos = SIZE_MAX;
    const uint8_t* p = cookie.data();
    const uint8_t* end = p + cookie.size();
    while (end - p >= 2) {
        uint8_t tag = *p;
        uint32_t length;
        size_t n = readDescriptorLength(p + 1, end, &length);
        if (n == 0)
            break;
        const uint8_t* body = p + 1 + n;
        // Tags 3 and 4 are containers. Only their header and fixed fields are copied, 3 or 13
        // bytes, and the walk then continues with the descriptors nested inside them.
        if (tag == 3 || tag == 4) {
            size_t fixed = tag == 3 ? 3 : 13;
            // The length is later overwritten in place in four-byte form, so any other form is
            // refused.
            if (n != 4 || size_t(end - body) < fixed)
                throw std::runtime_error("Magic cookie format is different from expected!!");
            (tag == 3 ? esPos : dcPos) = out.size();
            out.insert(out.end(), p, body + fixed);
            p = body + fixed;
        } else if (tag == 5) {
            if (length > size_t(end - body))
                break;
            size_t at = out.size();
            out.push_back(5);
            // The new length takes four bytes whatever form the old one had, so out may grow here
            // even apart from the larger config.
            out.resize(out.size() + 4);
            putLength4(out, at + 1, uint32_t(asc.size()));
            out.insert(out.end(), asc.begin(), asc.end());
            p = body + length;
        } else {
            if (length > size_t(end - body))
                break;
            // Other descriptors are copied whole, including their tag and length bytes.
            out.insert(out.end(), p, body + length);
            p = body + length;
        }
    }
    if (esPos == SIZE_MAX || dcPos == SIZE_MAX)
        throw std::runtime_error("Magic cookie format is different from expected!!");
    // Final sizes are known only now. The tag and the four length bytes are not counted, hence the
    // 5: a descriptor at 0 in 50 bytes of output gets length 45.
    putLength4(out, esPos + 1, uint32_t(out.size() - esPos - 5));
    putLength4(out, dcPos + 1, uint32_t(out.size() - dcPos - 5));
    return out;
}

// Sets the control mode first, so that the quality and the list of rates are handled with the
// encoder already in that mode. In mode 3 value is a quality; otherwise it is a bit rate in one of
// several units, and the listed rate nearest to it is used.
void configureAACEncoder(AudioConverterX& converter, UInt32 mode, double value, UInt32 quality)
{
    converter.setBitRateControlMode(mode);
    converter.setCodecQuality(quality < 127 ? quality : 127);
    if (mode == 3) {
        double q = std::floor(value + 0.5);
        // Limits the rounded value before the cast, since converting a negative or too large
        // double to UInt32 is undefined. 90.5 becomes 91 and 200 becomes 127.
        converter.setSoundQualityForVBR(q >= 127 ? 127 : q <= 0 ? 0 : UInt32(q));
        return;
    }
    double target;
    if (value == 0) {
        // No rate was asked for: a target far above real AAC rates makes the highest listed one
        // the nearest.
        target = 1e9;
    } else if (value >= 8000) {
        target = value;
    } else if (value >= 8) {
        // Values from 8 up to 8000 are kilobits: 128 becomes 128000, the same target as a value of
        // 128000.
        target = value * 1000;
    } else {
        // Below 8, value is bits per sample and channel: 1.5 at 44100 Hz in stereo gives 132300
        // bits per second.
        AudioStreamBasicDescription out = converter.getOutputStreamDescription();
        double rate = out.mSampleRate;
        if (rate == 0)
            rate = converter.getInputStreamDescription().mSampleRate;
        unsigned channels = out.mChannelsPerFrame;
        UInt32 tag = converter.getOutputChannelLayout()->mChannelLayoutTag;
        // One channel is left out of the count for these layouts: value 2 at 48000 Hz with 6
        // channels gives 2 * 48000 * 5 = 480000. Both 7.1 tags are listed, so the result is the
        // same whether the requested or the substitute layout is reported.
        if (tag == 0x007C0006 || tag == 0x008E0007 || tag == 0x007F0008 || tag == 0x00B70008)
            --channels;
        target = value * rate * channels;
    }
    double chosen = 0, best = -1;
    for (const AudioValueRange& range : converter.getApplicableEncodeBitRates()) {
        // An entry with minimum 0 is no usable rate and could otherwise win for a low target.
        if (range.mMinimum == 0)
            continue;
        double distance = std::fabs(range.mMinimum - target);
        // A negative best means no candidate yet. On a tie the earlier entry stays: for a target
        // of 144000, 128000 listed before 160000 is chosen.
        if (best < 0 || distance < best) {
            best = distance;
            chosen = range.mMinimum;
        }
    }
    converter.setEncodeBitRate(UInt32(chosen));
}

} // namespace util

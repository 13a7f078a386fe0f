/*
 * Finds the AAC decoder configuration inside a descriptor chain and turns it into a stream format
 * and channel labels. extractAudioSpecificConfig walks the descriptors down to the configuration
 * bytes, which parseAudioSpecificConfig then reads bit by bit. Fields have no markers, so each one
 * must be consumed in order, even when its value is dropped, or the later ones are misread.
 * Channels come from a fixed table, from a program config element, or stay as the caller gave
 * them.
 */
#include "coreaudio/AudioSpecificConfig.h"

#include "coreaudio/BitReader.h"
#include "core/Log.h"
#include <stdexcept>

namespace {

const char* const kCookieError = "Magic cookie format is different from expected!!";
const char* const kTooShort = "AudioSpecificConfig is truncated";

// Indexed by the 4-bit rate index. Index 15 announces an explicit 24-bit rate and is handled
// before the lookup; 13 and 14 give rate 0.
const uint32_t kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000,  7350,  0,     0,     0};

enum : AudioChannelLabel {
    L = kAudioChannelLabel_Left,
    R = kAudioChannelLabel_Right,
    C = kAudioChannelLabel_Center,
    LFE = kAudioChannelLabel_LFEScreen,
    Ls = kAudioChannelLabel_LeftSurround,
    Rs = kAudioChannelLabel_RightSurround,
    Lc = kAudioChannelLabel_LeftCenter,
    Rc = kAudioChannelLabel_RightCenter,
    Cs = kAudioChannelLabel_CenterSurround,
    Rls = kAudioChannelLabel_RearSurroundLeft,
    Rrs = kAudioChannelLabel_RearSurroundRight,
};

// Indexed by the 4-bit channel configuration. An empty row means no fixed layout: 0 leads to the
// program config element, the others keep the caller's labels.
const ChannelLabels kAacChannelConfigLabels[16] = {
    {},
    {C},
    {L, R},
    {C, L, R},
    {C, L, R, Cs},
    {C, L, R, Ls, Rs},
    {C, L, R, Ls, Rs, LFE},
    {C, Lc, Rc, L, R, Ls, Rs, LFE},
    {},
    {},
    {},
    {C, L, R, Ls, Rs, Cs, LFE},
    {C, L, R, Ls, Rs, Rls, Rrs, LFE},
    {},
    {},
    {},
};

// Labels of a program_config_element; the reader stands at its element_instance_tag.
ChannelLabels readProgramConfigElement(BitReader& br)
{
    br.get(4); // element_instance_tag
    br.get(2); // object_type
    br.get(4); // sampling_frequency_index
    unsigned nfront = br.get(4), nside = br.get(4), nback = br.get(4);
    unsigned nlfe = br.get(2), nassoc = br.get(3), ncc = br.get(4);
    if (br.get(1)) br.get(4); // mono mixdown
    if (br.get(1)) br.get(4); // stereo mixdown
    if (br.get(1)) br.get(3); // matrix mixdown
    auto channelsOf = [&](unsigned n) {
        unsigned channels = 0;
        for (unsigned i = 0; i < n; ++i) {
            // One bit tells a channel pair from a single channel; the 4-bit tag after it is
            // dropped.
            channels += br.get(1) ? 2 : 1;
            br.get(4);
        }
        return channels;
    };
    unsigned front = channelsOf(nfront);
    // Side and back entries are 5 bits each and just their sum is used, so the unspecified
    // evaluation order of the two calls does not change the result.
    unsigned sideBack = channelsOf(nside) + channelsOf(nback);
    for (unsigned i = 0; i < nlfe; ++i) br.get(4);
    for (unsigned i = 0; i < nassoc; ++i) br.get(4);
    for (unsigned i = 0; i < ncc; ++i) br.get(5);
    br.byteAlign();
    // The comment text must be consumed too, because the parser looks for the extension marker
    // right after this element.
    unsigned comment = br.get(8);
    for (unsigned i = 0; i < comment; ++i) br.get(8);

    ChannelLabels labels;
    // Labels are assigned by count. Five front channels give C, then Lc and Rc, then L and R;
    // three side and back channels give Ls and Rs, then Cs. A remainder, such as a second LFE, has
    // no label and is refused below.
    if (front & 1) { labels.push_back(C); front -= 1; }
    if (front > 3) { labels.insert(labels.end(), {Lc, Rc}); front -= 2; }
    if (front >= 2) { labels.insert(labels.end(), {L, R}); front -= 2; }
    if (sideBack > 1) {
        labels.insert(labels.end(), {Ls, Rs});
        sideBack -= 2;
        if (sideBack >= 2) { labels.insert(labels.end(), {Rls, Rrs}); sideBack -= 2; }
    }
    if (sideBack & 1) { labels.push_back(Cs); sideBack -= 1; }
    if (nlfe > 0) { labels.push_back(LFE); nlfe -= 1; }
    if (front || sideBack || nlfe)
        throw std::runtime_error("Unsupported channel layout");
    return labels;
}

} // namespace

namespace util {

size_t readDescriptorLength(const uint8_t* p, const uint8_t* end, uint32_t* length)
{
    // Each byte adds seven bits, and a clear top bit ends the length: 0x81 0x00 gives 128 and
    // returns 2. On failure *length is not written, so callers must test the result first.
    uint32_t value = 0;
    for (size_t n = 0; p + n < end; ++n) {
        value = (value << 7) | (p[n] & 0x7F);
        if (!(p[n] & 0x80)) {
            *length = value;
            return n + 1;
        }
        if (n == 3) break; // a length takes at most four bytes
    }
    return 0;
}

std::vector<uint8_t> extractAudioSpecificConfig(const uint8_t* begin, const uint8_t* end)
{
    const uint8_t* p = begin;
    while (end - p >= 2) {
        uint8_t tag = *p++;
        uint32_t length;
        size_t n = readDescriptorLength(p, end, &length);
        if (n == 0)
            break;
        p += n;
        // Tags 3 and 4 are containers: skipping just their fixed fields lets the next pass read
        // the descriptor nested inside. Other tags before tag 5 are skipped whole. Each break ends
        // in the exception below.
        if (tag == 3) {
            p += 3;
        } else if (tag == 4) {
            p += 13;
        } else if (tag == 5) {
            if (length > size_t(end - p))
                break;
            return std::vector<uint8_t>(p, p + length);
        } else {
            if (length > size_t(end - p))
                break;
            p += length;
        }
        if (p > end)
            break;
    }
    throw std::runtime_error(kCookieError);
}

void parseAudioSpecificConfig(const std::vector<uint8_t>& asc, AudioStreamBasicDescription* format,
                              ChannelLabels* labels)
{
    if (asc.empty())
        throw std::runtime_error(kTooShort);
    // Some muxers cut the configuration short (a flag set, the field it announces missing);
    // decoders read what is missing as zero, and so do we.
    BitReader br(asc.data(), asc.size(), kTooShort);
    br.readZerosPastEnd();
    // For example, 0x12 0x10 reads as object type 2, rate index 4 (44100) and channel
    // configuration 2 (L, R).
    unsigned aot = br.get(5);
    if (aot != 2 && aot != 5 && aot != 29)
        throw std::runtime_error("Unsupported AudioSpecificConfig");
    unsigned sfi = br.get(4);
    double rate = sfi == 15 ? br.get(24) : kSampleRates[sfi];
    unsigned chconfig = br.get(4);
    // These types state the output rate after the core rate, so it replaces the first one. The 5
    // bits dropped are the core's object type.
    if (aot == 5 || aot == 29) {
        unsigned esfi = br.get(4);
        rate = esfi == 15 ? br.get(24) : kSampleRates[esfi];
        br.get(5);
    }
    br.get(1); // frameLengthFlag
    if (br.get(1))
        br.get(14); // coreCoderDelay
    br.get(1);      // extensionFlag

    ChannelLabels result = *labels;
    if (chconfig == 0)
        result = readProgramConfigElement(br);
    else if (!kAacChannelConfigLabels[chconfig].empty())
        result = kAacChannelConfigLabels[chconfig];

    bool ps = false;
    // The optional extension needs 11 marker bits and 5 type bits. Testing remaining() first keeps
    // a configuration that simply ends here from counting as truncated.
    if (br.remaining() >= 16 && br.get(11) == 0x2B7) {
        if (br.get(5) == 5 && br.get(1)) {
            unsigned esfi = br.get(4);
            rate = esfi == 15 ? (br.remaining() >= 24 ? br.get(24) : 0) : kSampleRates[esfi];
            aot = 5;
            if (br.remaining() >= 12 && br.get(11) == 0x548)
                ps = br.remaining() >= 1 && br.get(1);
        }
    }
    if (ps || aot == 29) {
        // Parametric stereo rebuilds two channels from a mono core, so the labels read so far are
        // replaced.
        result = {L, R};
        *format = {};
        format->mFormatID = kAudioFormatMPEG4AAC_HE_V2;
        format->mFramesPerPacket = 2048;
    } else {
        *format = {};
        format->mFormatID = aot == 2 ? kAudioFormatMPEG4AAC : kAudioFormatMPEG4AAC_HE;
        format->mFramesPerPacket = aot == 2 ? 1024 : 2048;
    }
    format->mSampleRate = rate;
    // Zero-filled fields are tolerated as long as some channel labels are known. At this point
    // *format is already overwritten, while *labels still holds the caller's value.
    if (br.ranOut() && result.empty())
        throw std::runtime_error(kTooShort);
    format->mChannelsPerFrame = static_cast<UInt32>(result.size());
    *labels = result;
    if (br.ranOut())
        Log::instance()->printf(L"WARNING: AudioSpecificConfig is truncated, missing fields read as zero\n");
}

} // namespace util

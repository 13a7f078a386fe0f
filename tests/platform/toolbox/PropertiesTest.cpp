// Converter properties of the AAC encoders: what is set reads back, bad calls get statuses.
#include "tests/platform/toolbox/ToolboxTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace toolboxtest;

namespace {

// Creates converters with chosen formats, then sets and reads their properties and checks the
// exact values and statuses. Most tests use Converter, which makes the converter in its
// constructor and disposes of it in its destructor, while its methods wrap the property calls. A
// test checks status before it uses the other methods, since a failed creation leaves nothing to
// query. Calls that are meant to fail mostly go straight to the API, so that the test controls
// handle, size and pointer.
struct Converter {
    // Must stay declared before status. Members are initialized in declaration order, and the
    // initializer of status writes the new handle here; the other way round, the nullptr would
    // overwrite it.
    AudioConverterRef ref = nullptr;
    OSStatus status;
    Converter(const AudioStreamBasicDescription& in, const AudioStreamBasicDescription& out)
        : status(AudioConverterNew(&in, &out, &ref))
    {
    }
    // A refused creation leaves the handle null and there is nothing to release. The object is the
    // owner of the handle, so tests do not dispose of it themselves.
    ~Converter()
    {
        if (ref)
            AudioConverterDispose(ref);
    }
    // Reads a 4-byte property. The odd start value keeps a call that writes nothing from passing
    // as a plausible 0.
    UInt32 get(AudioConverterPropertyID id)
    {
        UInt32 v = 0xDEADBEEF, size = sizeof v;
        EXPECT_EQ(AudioConverterGetProperty(ref, id, &size, &v), 0);
        return v;
    }
    // Returns the status instead of checking it, because tests also use it for values that must be
    // refused.
    OSStatus set(AudioConverterPropertyID id, UInt32 v) { return AudioConverterSetProperty(ref, id, sizeof v, &v); }
    AudioStreamBasicDescription output()
    {
        AudioStreamBasicDescription d{};
        UInt32 size = sizeof d;
        EXPECT_EQ(AudioConverterGetProperty(ref, kAudioConverterCurrentOutputStreamDescription, &size, &d), 0);
        return d;
    }
    // The list has no fixed length, so its size in bytes is asked for first; the same variable
    // then tells the second call how much room there is.
    std::vector<AudioValueRange> bitRates()
    {
        UInt32 size = 0;
        Boolean w;
        EXPECT_EQ(AudioConverterGetPropertyInfo(ref, kAudioConverterApplicableEncodeBitRates, &size, &w), 0);
        std::vector<AudioValueRange> v(size / sizeof(AudioValueRange));
        EXPECT_EQ(AudioConverterGetProperty(ref, kAudioConverterApplicableEncodeBitRates, &size, v.data()), 0);
        return v;
    }
};

// Everything but the tag is zero, so the layout carries no bitmap and no channel descriptions.
AudioChannelLayout layoutWithTag(AudioChannelLayoutTag tag)
{
    AudioChannelLayout l{};
    l.mChannelLayoutTag = tag;
    return l;
}

// Only rate, format and channel count are given, and the converter must add the frames per packet:
// 1024 for LC, 2048 for HE. Any other field it filled in would break the comparison.
TEST(Properties, OutputDescriptionIsCompletedAndOtherwiseZero)
{
    registerHighEfficiencyEncoder();
    for (auto [format, fpp] : {std::pair{kAudioFormatMPEG4AAC, 1024u}, {kAudioFormatMPEG4AAC_HE, 2048u}}) {
        AudioStreamBasicDescription out{};
        out.mSampleRate = 44100;
        out.mFormatID = format;
        out.mChannelsPerFrame = 2;
        Converter c(floatFormat(44100, 2), out);
        ASSERT_EQ(c.status, 0);
        AudioStreamBasicDescription expected = out;
        expected.mFramesPerPacket = fpp;
        AudioStreamBasicDescription got = c.output();
        // A byte comparison covers the reserved field too. It is valid here because the record,
        // one double and eight 32-bit fields, has no padding.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
        AudioStreamBasicDescription input{};
        UInt32 size = sizeof input;
        ASSERT_EQ(AudioConverterGetProperty(c.ref, kAudioConverterCurrentInputStreamDescription, &size, &input), 0);
        // The input description must come back unchanged, with nothing completed.
        AudioStreamBasicDescription given = floatFormat(44100, 2);
        EXPECT_EQ(std::memcmp(&input, &given, sizeof input), 0);
    }
}

TEST(Properties, UnsupportedPairsAreRefused)
{
    registerHighEfficiencyEncoder();
    struct Case {
        AudioStreamBasicDescription in, out;
    } cases[] = {
        {floatFormat(96000, 2), aacFormat(kAudioFormatMPEG4AAC, 96000, 2)},     // rate not offered
        {floatFormat(44100, 2), aacFormat(kAudioFormatMPEG4AAC, 48000, 2)},     // no resampling inside
        {floatFormat(22050, 2), aacFormat(kAudioFormatMPEG4AAC_HE, 22050, 2)},  // below the HE rates
        {floatFormat(44100, 9), aacFormat(kAudioFormatMPEG4AAC, 44100, 9)},     // too many channels
        {floatFormat(44100, 2), aacFormat(kAudioFormatMPEG4AAC, 44100, 1)},     // no down-mixing
        {aacFormat(kAudioFormatMPEG4AAC, 44100, 2), aacFormat(kAudioFormatMPEG4AAC, 44100, 2)},
        {floatFormat(44100, 2), aacFormat(fourcc("ac-3"), 44100, 2)},
    };
    for (const Case& c : cases) {
        // Starts as a non-null value so that the check below proves a refused creation writes null
        // to the handle.
        AudioConverterRef ref = reinterpret_cast<AudioConverterRef>(1);
        EXPECT_EQ(AudioConverterNew(&c.in, &c.out, &ref), OSStatus(fourcc("fmt?")));
        EXPECT_EQ(ref, nullptr);
    }
    AudioConverterRef ref;
    // A missing description gives -50 and not 'fmt?', although the output format passed here would
    // be refused by itself.
    EXPECT_EQ(AudioConverterNew(nullptr, &cases[0].out, &ref), -50);
}

// The order of the steps matters: setting and clamping the bit rate is checked in long-term
// average mode, before the switch to true VBR, where the bit rate reads back as an estimate
// instead.
TEST(Properties, SettingsReadBack)
{
    Converter c(floatFormat(44100, 2), aacFormat(kAudioFormatMPEG4AAC, 44100, 2));
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.set(kAudioCodecPropertyBitRateControlMode, kAudioCodecBitRateControlMode_LongTermAverage), 0);
    EXPECT_EQ(c.get(kAudioCodecPropertyBitRateControlMode), kAudioCodecBitRateControlMode_LongTermAverage);
    EXPECT_EQ(c.set(kAudioConverterCodecQuality, 96), 0);
    EXPECT_EQ(c.get(kAudioConverterCodecQuality), 96u);
    EXPECT_EQ(c.set(kAudioCodecPropertySoundQualityForVBR, 127), 0);
    EXPECT_EQ(c.get(kAudioCodecPropertySoundQualityForVBR), 127u);
    // Bit rates: a listed value as set, 0 the middle of the list, others clamped to the list.
    EXPECT_EQ(c.set(kAudioConverterEncodeBitRate, 128000), 0);
    EXPECT_EQ(c.get(kAudioConverterEncodeBitRate), 128000u);
    EXPECT_EQ(c.set(kAudioConverterEncodeBitRate, 0), 0);
    std::vector<AudioValueRange> list = c.bitRates();
    // Integer division picks the upper of the two middle entries when the list has an even length:
    // with 4 entries, index 2.
    EXPECT_EQ(c.get(kAudioConverterEncodeBitRate), UInt32(list[list.size() / 2].mMinimum));
    EXPECT_EQ(c.set(kAudioConverterEncodeBitRate, 1000000000), 0);
    // The absurdly high rate is accepted with status 0 and lands on the top of the stereo list at
    // 44100.
    EXPECT_EQ(c.get(kAudioConverterEncodeBitRate), 320000u);
    // In true VBR the bit rate is the estimate for the quality.
    EXPECT_EQ(c.set(kAudioCodecPropertyBitRateControlMode, kAudioCodecBitRateControlMode_Variable), 0);
    EXPECT_EQ(c.set(kAudioCodecPropertySoundQualityForVBR, 90), 0);
    EXPECT_EQ(c.get(kAudioConverterEncodeBitRate), 224000u);
    // 768 bytes for each channel, so 1536 for stereo.
    EXPECT_EQ(c.get(kAudioConverterPropertyMaximumOutputPacketSize), 2 * 768u);
}

TEST(Properties, BadCallsGetStatuses)
{
    registerHighEfficiencyEncoder();
    Converter c(floatFormat(44100, 2), aacFormat(kAudioFormatMPEG4AAC, 44100, 2));
    ASSERT_EQ(c.status, 0);
    UInt32 v = 0, size = sizeof v;
    // 'prop' answers an unknown property or an attempt to set a read-only one, '!siz' a wrong data
    // size, and -50 a value or handle that is not accepted.
    const OSStatus prop = fourcc("prop"), siz = fourcc("!siz");
    EXPECT_EQ(AudioConverterGetProperty(c.ref, fourcc("zzzz"), &size, &v), prop);
    EXPECT_EQ(AudioConverterSetProperty(c.ref, fourcc("zzzz"), sizeof v, &v), prop);
    // The size does not fit a stream description either, yet the answer is 'prop': being read-only
    // counts before the size.
    EXPECT_EQ(AudioConverterSetProperty(c.ref, kAudioConverterCurrentOutputStreamDescription, sizeof v, &v), prop);
    EXPECT_EQ(AudioConverterSetProperty(c.ref, kAudioConverterPropertyMaximumOutputPacketSize, sizeof v, &v), prop);
    uint16_t shortValue = 1;
    EXPECT_EQ(AudioConverterSetProperty(c.ref, kAudioConverterEncodeBitRate, 2, &shortValue), siz);
    // The size goes in as the room available, so it has to be set again before each read that
    // tests it.
    size = 2;
    EXPECT_EQ(AudioConverterGetProperty(c.ref, kAudioConverterEncodeBitRate, &size, &v), siz);
    AudioStreamBasicDescription d;
    size = 8;
    EXPECT_EQ(AudioConverterGetProperty(c.ref, kAudioConverterCurrentOutputStreamDescription, &size, &d), siz);
    EXPECT_EQ(c.set(kAudioCodecPropertyBitRateControlMode, 4), -50);
    // One above the top of the range; 127 is accepted for the VBR quality in SettingsReadBack.
    EXPECT_EQ(c.set(kAudioConverterCodecQuality, 128), -50);
    EXPECT_EQ(c.set(kAudioCodecPropertySoundQualityForVBR, 200), -50);
    EXPECT_EQ(AudioConverterGetProperty(nullptr, kAudioConverterEncodeBitRate, &size, &v), -50);

    // Layouts: only offered tags of the right width; a record shorter than its header is refused.
    for (AudioChannelLayoutTag tag : {kAudioChannelLayoutTag_Mono, kAudioChannelLayoutTag_Quadraphonic,
                                      kAudioChannelLayoutTag_AAC_7_1_B, kAudioChannelLayoutTag_MidSide}) {
        // The converter has two channels. Mono, quadraphonic and 7.1 have the wrong width, while
        // mid/side has two channels but is not an offered layout.
        AudioChannelLayout l = layoutWithTag(tag);
        EXPECT_EQ(AudioConverterSetProperty(c.ref, kAudioConverterOutputChannelLayout, sizeof l, &l), -50);
    }
    AudioChannelLayout stereo = layoutWithTag(kAudioChannelLayoutTag_Stereo);
    EXPECT_EQ(AudioConverterSetProperty(c.ref, kAudioConverterInputChannelLayout, 8, &stereo), siz);
    // The record now claims three descriptions, but its size has room for one. The count must be
    // checked against the size before the descriptions are read.
    stereo.mNumberChannelDescriptions = 3;
    EXPECT_EQ(AudioConverterSetProperty(c.ref, kAudioConverterInputChannelLayout, sizeof stereo, &stereo), siz);

    // True VBR does not exist for HE-AAC.
    Converter he(floatFormat(44100, 2), aacFormat(kAudioFormatMPEG4AAC_HE, 44100, 2));
    ASSERT_EQ(he.status, 0);
    EXPECT_EQ(he.set(kAudioCodecPropertyBitRateControlMode, kAudioCodecBitRateControlMode_Variable), -50);
    EXPECT_EQ(he.set(kAudioCodecPropertyBitRateControlMode, kAudioCodecBitRateControlMode_VariableConstrained), 0);
}

// Stale and made-up handles get a status, not a crash.
TEST(Properties, DeadHandlesAreRefused)
{
    AudioStreamBasicDescription in = floatFormat(44100, 2), out = aacFormat(kAudioFormatMPEG4AAC, 44100, 2);
    AudioConverterRef c;
    ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
    ASSERT_EQ(AudioConverterDispose(c), 0);
    // Readable, aligned and zeroed memory that was never a converter. A null check does not catch
    // it, so the handle itself must be recognized as unknown.
    alignas(16) unsigned char junk[256] = {};
    for (AudioConverterRef bad : {c, reinterpret_cast<AudioConverterRef>(junk)}) {
        UInt32 v = 0, size = sizeof v;
        // For the stale handle this is a second disposal, which must return a status and leave the
        // calls after it working.
        EXPECT_EQ(AudioConverterDispose(bad), -50);
        EXPECT_EQ(AudioConverterGetProperty(bad, kAudioConverterEncodeBitRate, &size, &v), -50);
        EXPECT_EQ(AudioConverterSetProperty(bad, kAudioConverterEncodeBitRate, sizeof v, &v), -50);
        EXPECT_EQ(AudioConverterReset(bad), -50);
    }
    // Codec instances obey the same rule as converters: after disposal, both a second disposal and
    // a property query return -50.
    AudioComponentDescription d{kAudioEncoderComponentType, kAudioFormatMPEG4AAC, 0, 0, 0};
    AudioCodec codec;
    ASSERT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &codec), 0);
    ASSERT_EQ(AudioComponentInstanceDispose(codec), 0);
    UInt32 size = 0;
    EXPECT_EQ(AudioComponentInstanceDispose(codec), -50);
    EXPECT_EQ(AudioCodecGetPropertyInfo(codec, kAudioCodecPropertyAvailableOutputSampleRates, &size, nullptr), -50);
}

TEST(Properties, ChannelLayoutsReadBackAsSet)
{
    Converter c(floatFormat(48000, 6), aacFormat(kAudioFormatMPEG4AAC, 48000, 6));
    ASSERT_EQ(c.status, 0);
    for (AudioConverterPropertyID id : {kAudioConverterInputChannelLayout, kAudioConverterOutputChannelLayout}) {
        UInt32 size = 0;
        Boolean writable = 0;
        ASSERT_EQ(AudioConverterGetPropertyInfo(c.ref, id, &size, &writable), 0);
        // A layout record with room for one description: a 12-byte header and 20 bytes for the
        // description.
        EXPECT_EQ(size, 32u);
        EXPECT_TRUE(writable);
        AudioChannelLayout l = layoutWithTag(kAudioChannelLayoutTag_MPEG_5_1_D);
        ASSERT_EQ(AudioConverterSetProperty(c.ref, id, 32, &l), 0);
        AudioChannelLayout got{};
        // A nonzero bitmap beforehand shows that the read fills the whole record and not just the
        // tag.
        got.mChannelBitmap = 9;
        ASSERT_EQ(AudioConverterGetProperty(c.ref, id, &size, &got), 0);
        EXPECT_EQ(got.mChannelLayoutTag, kAudioChannelLayoutTag_MPEG_5_1_D);
        EXPECT_EQ(got.mChannelBitmap, 0u);
        EXPECT_EQ(got.mNumberChannelDescriptions, 0u);
    }
}

TEST(Properties, CookieIsAnEsDescriptorWithFourByteLengths)
{
    registerHighEfficiencyEncoder();
    struct Case {
        AudioFormatID format;
        double rate;
        UInt32 channels;
        std::vector<uint8_t> asc;
    } cases[] = {
        {kAudioFormatMPEG4AAC, 44100, 2, {0x12, 0x10}},
        {kAudioFormatMPEG4AAC, 8000, 1, {0x15, 0x88}},
        // Explicit backward-compatible SBR signalling: AAC-LC at the core rate, then the sync
        // extension naming SBR at the output rate.
        {kAudioFormatMPEG4AAC_HE, 48000, 2, {0x13, 0x10, 0x56, 0xE5, 0x98}},
        {kAudioFormatMPEG4AAC_HE, 44100, 1, {0x13, 0x88, 0x56, 0xE5, 0xA0}},
    };
    for (const Case& k : cases) {
        // No samples are encoded; the cookie depends only on the settings. The hook sets the bit
        // rate before encoding starts, while it can still be changed.
        EncodeResult e = encode(k.format, k.rate, k.channels, {}, [](AudioConverterRef conv) {
            UInt32 rate = 32000;  // listed for every case
            AudioConverterSetProperty(conv, kAudioConverterEncodeBitRate, sizeof rate, &rate);
        });
        ASSERT_EQ(e.status, 0);
        const std::vector<uint8_t>& c = e.cookie;
        const size_t n = k.asc.size();
        // The parts add up to this: 15 bytes of head, 11 of buffer size and two bit rates, 5 that
        // introduce the configuration, its n bytes, and 6 at the end.
        ASSERT_EQ(c.size(), 37 + n);
        // The outer length counts what follows its 5-byte start, so 37 + n - 5 = 32 + n. For the
        // two-byte configurations that is 34, and the inner length is 20. Both stay below 128, so
        // the last length byte holds the value and the three before it are bare 0x80.
        const std::vector<uint8_t> head = {0x03, 0x80, 0x80, 0x80, uint8_t(32 + n), 0, 0, 0,
                                           0x04, 0x80, 0x80, 0x80, uint8_t(18 + n), 0x40, 0x15};
        EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 15), head);
        // bufferSizeDB, then max and average bit rate.
        const UInt32 buffer = (c[15] << 16) | (c[16] << 8) | c[17];
        EXPECT_EQ(buffer, 768 * k.channels);
        // The top byte is widened to unsigned first, because a byte is promoted to int and a shift
        // by 24 could reach the sign bit.
        EXPECT_EQ((UInt32(c[18]) << 24) | (c[19] << 16) | (c[20] << 8) | c[21], 32000u);
        EXPECT_EQ(std::vector<uint8_t>(c.begin() + 26, c.begin() + 31),
                  (std::vector<uint8_t>{0x05, 0x80, 0x80, 0x80, uint8_t(n)}));
        EXPECT_EQ(e.asc, k.asc);
        EXPECT_EQ(std::vector<uint8_t>(c.end() - 6, c.end()),
                  (std::vector<uint8_t>{0x06, 0x80, 0x80, 0x80, 0x01, 0x02}));
    }
}

// The output rate is left 0, so the converter chooses it. Without a bit rate it takes the offered
// rate nearest the input: 96000 gives 48000, and 46050 lies exactly between 44100 and 48000. A low
// bit rate brings it down further. HE does not go below 32000, even for 22050 input.
TEST(Properties, AutomaticRateFollowsInputAndBitRate)
{
    registerHighEfficiencyEncoder();
    struct Case {
        AudioFormatID format;
        double inputRate;
        UInt32 channels;
        UInt32 bitRate;  // 0: none set
        double expected;
    } cases[] = {
        {kAudioFormatMPEG4AAC, 44100, 2, 0, 44100},     {kAudioFormatMPEG4AAC, 96000, 2, 0, 48000},
        {kAudioFormatMPEG4AAC, 46050, 2, 0, 44100},     // a tie goes to the lower rate
        {kAudioFormatMPEG4AAC, 44100, 2, 32000, 16000}, {kAudioFormatMPEG4AAC, 44100, 2, 48000, 22050},
        {kAudioFormatMPEG4AAC, 11025, 2, 256000, 11025}, // never raised
        {kAudioFormatMPEG4AAC_HE, 22050, 2, 0, 32000},  {kAudioFormatMPEG4AAC_HE, 48000, 2, 32000, 32000},
        {kAudioFormatMPEG4AAC_HE, 48000, 2, 64000, 48000},
    };
    for (const Case& k : cases) {
        AudioStreamBasicDescription out{};
        out.mFormatID = k.format;
        out.mChannelsPerFrame = k.channels;
        Converter c(floatFormat(k.inputRate, k.channels), out);
        ASSERT_EQ(c.status, 0);
        // Zero cannot simply be passed on: setting it is a valid request for the middle of the
        // list and not the same as setting nothing.
        if (k.bitRate) {
            ASSERT_EQ(c.set(kAudioConverterEncodeBitRate, k.bitRate), 0);
        }
        // The description is read after the bit rate is set, so the rate must follow the later
        // setting and not stay as chosen at creation.
        EXPECT_EQ(c.output().mSampleRate, k.expected) << k.inputRate << " " << k.bitRate;
    }
}

// Creation succeeds because the output rate is still open, but 96000 input leads to 48000 and
// nothing resamples. The refusal therefore comes with the first request for packets, whereas an
// explicit mismatch is refused at creation.
TEST(Properties, AutomaticRateOtherThanTheInputCannotEncode)
{
    AudioStreamBasicDescription out{};
    out.mFormatID = kAudioFormatMPEG4AAC;
    out.mChannelsPerFrame = 2;
    Converter c(floatFormat(96000, 2), out);
    ASSERT_EQ(c.status, 0);
    std::vector<uint8_t> buffer(4096);
    AudioBufferList list{1, {{2, UInt32(buffer.size()), buffer.data()}}};
    AudioStreamPacketDescription desc;
    UInt32 packets = 1;
    // Reports the end of the input at once, so there is no input error that could explain the
    // status.
    auto proc = [](AudioConverterRef, UInt32* n, AudioBufferList*, AudioStreamPacketDescription**, void*) -> OSStatus {
        *n = 0;
        return 0;
    };
    EXPECT_EQ(AudioConverterFillComplexBuffer(c.ref, proc, nullptr, &packets, &list, &desc), OSStatus(fourcc("fmt?")));
}

TEST(Properties, ExternallyFramedFormats)
{
    for (auto [format, framed] : {std::pair{kAudioFormatMPEG4AAC, 1u}, {kAudioFormatMPEG4AAC_HE, 1u},
                                  {kAudioFormatAppleLossless, 1u}, {kAudioFormatMPEGLayer3, 1u},
                                  {kAudioFormatLinearPCM, 0u}}) {
        // The helper serves for linear PCM too, since the format ID is what sets the cases apart.
        AudioStreamBasicDescription d = aacFormat(format, 44100, 2);
        // Starts at 7 so that the 0 expected for linear PCM must really have been written.
        UInt32 value = 7, size = sizeof value;
        ASSERT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatIsExternallyFramed, sizeof d, &d, &size, &value), 0);
        EXPECT_EQ(value, framed);
    }
    AudioStreamBasicDescription d = aacFormat(kAudioFormatMPEG4AAC, 44100, 2);
    UInt32 value, size = sizeof value;
    // Eight bytes are less than a full stream description, so the query must fail; the unknown
    // property below must fail even with a full one.
    EXPECT_NE(AudioFormatGetProperty(kAudioFormatProperty_FormatIsExternallyFramed, 8, &d, &size, &value), 0);
    EXPECT_NE(AudioFormatGetProperty(fourcc("zzzz"), sizeof d, &d, &size, &value), 0);
}

} // namespace

// The component registry as start-up sees it: the HE-AAC encoder exists only after the program
// registers the factory the library exports. Runs in a process of its own.
#include "platform/toolbox/api/AudioToolbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

// A zero field in a search description matches anything, so leaving the manufacturer at its
// default finds an encoder whoever made it, and encoder(0) leaves the subtype open as well.
AudioComponentDescription encoder(OSType subtype, OSType manufacturer = 0)
{
    return {kAudioEncoderComponentType, subtype, manufacturer, 0, 0};
}

std::string utf8(CFStringRef s)
{
    // The 256 bytes include the terminator. A string that does not fit makes the conversion fail,
    // and the caller then sees an empty string.
    char buf[256];
    return CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "";
}

TEST(Registry, HighEfficiencyEncoderAppearsOnlyWhenRegistered)
{
    AudioComponentDescription he = encoder(kAudioFormatMPEG4AAC_HE);
    // This must come before the registration below, which lasts for the life of the process; run
    // after it, the search would find the encoder.
    EXPECT_EQ(AudioComponentFindNext(nullptr, &he), nullptr);
    // Interleaved stereo floats: flags 9 are float (1) plus packed (8), and a frame is 2 channels
    // of 4 bytes, hence 8 bytes per frame and per packet.
    AudioStreamBasicDescription in{44100, kAudioFormatLinearPCM, 9, 8, 1, 8, 2, 32, 0};
    AudioStreamBasicDescription out{44100, kAudioFormatMPEG4AAC_HE, 0, 0, 2048, 0, 2, 0, 0};
    AudioConverterRef c = nullptr;
    // The same pair of formats is tried again after the registration and must then succeed, so the
    // refusal here comes from the missing encoder and not from the formats.
    EXPECT_EQ(AudioConverterNew(&in, &out, &c), OSStatus(fourcc("fmt?")));

    // A factory from elsewhere is not accepted.
    auto foreign = [](const AudioComponentDescription*) -> void* {
        // Static, so that the returned pointer is non-null and still valid after the call: a
        // refusal cannot be put down to a null result.
        static int something;
        return &something;
    };
    EXPECT_EQ(AudioComponentRegister(&he, nullptr, 0, foreign), nullptr);
    EXPECT_EQ(AudioComponentFindNext(nullptr, &he), nullptr);

    // As start-up does it: the factory found by name, registered with manufacturer 0.
    void* self = dlopen("libCoreAudioToolbox.so", RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the factory
    // comes from the copy whose registry is under test.
    ASSERT_NE(self, nullptr);
    auto factory = reinterpret_cast<AudioComponentFactoryFunction>(dlsym(self, "ACMP4AACHighEfficiencyEncoderFactory"));
    ASSERT_NE(factory, nullptr);
    AudioComponent registered = AudioComponentRegister(
        &he, __CFStringMakeConstantString("MPEG4 High Efficiency AAC Encoder"), 0, factory);
    ASSERT_NE(registered, nullptr);
    // Gives back just the reference taken by dlopen above. The library was loaded before that, so
    // the factory stays usable.
    dlclose(self);

    // Found both by the registration's own description and by the manufacturer's.
    EXPECT_EQ(AudioComponentFindNext(nullptr, &he), registered);
    AudioComponentDescription apple = encoder(kAudioFormatMPEG4AAC_HE, kAudioComponentManufacturer_Apple);
    EXPECT_EQ(AudioComponentFindNext(nullptr, &apple), registered);
    // Continuing after the registered entry finds nothing more, so the encoder is listed once.
    EXPECT_EQ(AudioComponentFindNext(registered, &he), nullptr);
    CFStringRef name = nullptr;
    ASSERT_EQ(AudioComponentCopyName(registered, &name), 0);
    EXPECT_EQ(utf8(name), "MPEG4 High Efficiency AAC Encoder");
    // The copied name belongs to the caller, who has to release it.
    CFRelease(name);
    UInt32 version = 0;
    EXPECT_EQ(AudioComponentGetVersion(registered, &version), 0);
    EXPECT_NE(version, 0u);

    ASSERT_EQ(AudioConverterNew(&in, &out, &c), 0);
    AudioConverterDispose(c);
}

TEST(Registry, LowComplexityEncoderIsBuiltIn)
{
    AudioComponentDescription any = encoder(kAudioFormatMPEG4AAC), apple = encoder(kAudioFormatMPEG4AAC, fourcc("appl")),
                              other = encoder(kAudioFormatMPEG4AAC, fourcc("xxxx"));
    AudioComponent lc = AudioComponentFindNext(nullptr, &any);
    ASSERT_NE(lc, nullptr);
    EXPECT_EQ(AudioComponentFindNext(nullptr, &apple), lc);
    // A manufacturer that is not zero has to match: the same subtype under another maker finds
    // nothing.
    EXPECT_EQ(AudioComponentFindNext(nullptr, &other), nullptr);
    AudioComponentDescription d{};
    ASSERT_EQ(AudioComponentGetDescription(lc, &d), 0);
    EXPECT_EQ(d.componentType, kAudioEncoderComponentType);
    EXPECT_EQ(d.componentSubType, kAudioFormatMPEG4AAC);
    EXPECT_EQ(d.componentManufacturer, kAudioComponentManufacturer_Apple);

    // Walking every encoder visits each once and ends with null.
    AudioComponentDescription encoders = encoder(0);
    int seen = 0;
    for (AudioComponent c = AudioComponentFindNext(nullptr, &encoders); c; c = AudioComponentFindNext(c, &encoders))
        ++seen;
    // Compared with the registry's own count and not a fixed number, because the total depends on
    // whether the test above has already registered its encoder.
    EXPECT_EQ(UInt32(seen), AudioComponentCount(&encoders));
    EXPECT_GE(seen, 1);

    AudioCodec codec = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(lc, &codec), 0);
    UInt32 size = 0;
    Boolean writable;
    ASSERT_EQ(AudioCodecGetPropertyInfo(codec, kAudioCodecPropertyAvailableOutputChannelLayoutTags, &size, &writable), 0);
    // The size is in bytes, so it stands for eight layout tags.
    EXPECT_EQ(size, 8 * sizeof(AudioChannelLayoutTag));
    UInt32 value, valueSize = sizeof value;
    EXPECT_EQ(AudioCodecGetProperty(codec, fourcc("zzzz"), &valueSize, &value), OSStatus(fourcc("prop")));
    EXPECT_EQ(AudioComponentInstanceDispose(codec), 0);

    // Handles the registry never gave out are refused, not followed.
    alignas(8) unsigned char junk[64] = {};
    // The junk is non-null and aligned, so neither a null check nor an alignment check explains
    // the refusal. -50 is the usual parameter error.
    EXPECT_EQ(AudioComponentInstanceNew(reinterpret_cast<AudioComponent>(junk), &codec), -50);
    EXPECT_EQ(AudioComponentGetVersion(reinterpret_cast<AudioComponent>(junk), &value), -50);
    EXPECT_EQ(AudioComponentFindNext(nullptr, nullptr), nullptr);
}

// The version block is found the way start-up scans a version resource.
TEST(Registry, VersionBlockHoldsTheFixedFileInformation)
{
    const unsigned char* data = lorv_version_resource;
    const UInt32 size = lorv_version_resource_size;
    const unsigned char signature[4] = {0xBD, 0x04, 0xEF, 0xFE};
    size_t at = 0;
    // The bound keeps memcmp inside the data. If the signature is absent, the loop stops at size -
    // 3, and the assertion after it fails because at + 16 is then beyond the end.
    while (at + 4 <= size && std::memcmp(data + at, signature, 4) != 0)
        ++at;
    ASSERT_LE(at + 16, size);
    auto word = [&](size_t o) {
        return UInt32(data[o]) | UInt32(data[o + 1]) << 8 | UInt32(data[o + 2]) << 16 | UInt32(data[o + 3]) << 24;
    };
    const UInt32 ms = word(at + 8), ls = word(at + 12);
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    EXPECT_STREQ(text, "1.0.0.0");
}

} // namespace

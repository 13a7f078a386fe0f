// The elementary stream descriptor of an AAC track as ffmpeg writes it into an M4A: read, checked
// field by field, rewritten byte for byte, and rebuilt from generated descriptors.

#include "mp4kit/mp4descriptors.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_descriptor.h"
#include "Mp4kitTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace mp4kit::impl;
using namespace mp4test;

namespace {

// The payload of the first 'esds' box after its version and flags.
Bytes esdsPayload(const Bytes& file)
{
    static const char type[] = "esds";
    // The match lands on the box's type field, which follows the 4-byte big-endian box size, so a
    // match with fewer than 4 bytes before it cannot be a box.
    auto it = std::search(file.begin(), file.end(), type, type + 4);
    if (it == file.end() || it - file.begin() < 4)
        return {};
    size_t at = size_t(it - file.begin()) - 4;
    uint32_t size = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
                    file[at + 3];
    // The 12 bytes are size, type, and version with flags. A 51-byte box therefore yields 39
    // payload bytes. A smaller size, or one running past the end of the file, gives an empty
    // result instead of an out-of-range copy.
    if (size < 12 || at + size > file.size())
        return {};
    return Bytes(file.begin() + long(at) + 12, file.begin() + long(at) + size);
}

// Returns empty bytes when ffmpeg cannot be run, the encoding fails or no usable box is found; the
// test below skips on all of these alike.
Bytes ffmpegEsds(const std::string& audioOptions)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        return {};
    // ffmpeg picks the container from the file extension, so the suffix is needed to get an M4A.
    std::filesystem::path path = uniqueTempPath("mp4kit_esds") + ".m4a";
    std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:duration=0.5 " + audioOptions +
                      " -c:a aac '" + path.string() + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return esdsPayload(file);
}

// A failed lookup is recorded without stopping the test, and the all-ones result then fails the
// caller's comparison too.
uint64_t integerAt(MP4DescriptorProperty& esds, const char* path)
{
    MP4Property* p = nullptr;
    uint32_t index = 0;
    EXPECT_TRUE(esds.FindProperty(path, &p, &index)) << path;
    return p ? static_cast<MP4IntegerProperty*>(p)->GetValue(index) : ~0ull;
}

// The assertion leaves only this helper, so a caller carries on after a failed lookup.
void setInteger(MP4DescriptorProperty& esds, const char* path, uint64_t value)
{
    MP4Property* p = nullptr;
    uint32_t index = 0;
    ASSERT_TRUE(esds.FindProperty(path, &p, &index)) << path;
    static_cast<MP4IntegerProperty*>(p)->SetValue(value, index);
}

} // namespace

TEST(MP4DescriptorAgainstFfmpeg, AacElementaryStreamDescriptor)
{
    struct Case {
        const char* options;
        uint64_t channels; // from the AudioSpecificConfig
    };
    const Case cases[] = {{"-ac 1 -ar 44100", 1}, {"-ac 2 -ar 48000", 2}, {"-ac 6 -ar 48000", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Bytes payload = ffmpegEsds(c.options);
        // Skipping ends the whole test, including the cases still to come.
        if (payload.empty())
            GTEST_SKIP() << "ffmpeg is not available";

        Fixture r(payload, 1);
        // The tag range holds just 0x03, so a single descriptor has to account for the entire
        // payload, nested descriptors included.
        MP4DescriptorProperty esds(r, nullptr, 0x03, 0x03, true, true);
        esds.Read(r.file);
        ASSERT_EQ(esds.GetCount(), 1u);
        EXPECT_EQ(r.pos(), payload.size());
        EXPECT_EQ(integerAt(esds, "decConfigDescr.objectTypeId"), 0x40u);
        EXPECT_EQ(integerAt(esds, "decConfigDescr.streamType"), 5u);
        EXPECT_EQ(integerAt(esds, "decConfigDescr.upStream"), 0u);
        EXPECT_EQ(integerAt(esds, "slConfigDescr.predefined"), 2u);

        MP4Property* p = nullptr;
        uint32_t index = 0;
        ASSERT_TRUE(esds.FindProperty("decConfigDescr.decSpecificInfo", &p, &index));
        auto* dsiList = static_cast<MP4DescriptorProperty*>(p);
        ASSERT_EQ(dsiList->GetCount(), 1u);
        auto* info = static_cast<MP4BytesProperty*>(dsiList->GetDescriptor(0)->GetProperty(0));
        Bytes asc(info->PeekValue(), info->PeekValue() + info->GetValueSize());
        ASSERT_GE(asc.size(), 2u);
        // The config starts with 5 bits of object type, 4 of sampling frequency index and 4 of
        // channel configuration. For 12 10, 0x12 >> 3 is 2 and (0x10 >> 3) & 0x0F is 2, meaning
        // stereo.
        EXPECT_EQ(asc[0] >> 3, 2); // AAC LC
        EXPECT_EQ((asc[1] >> 3) & 0x0F, c.channels == 6 ? 6u : c.channels);

        // Read and written back, the bytes are ffmpeg's exactly.
        Fixture w;
        // The writer always emits four length bytes, so equality also depends on ffmpeg using that
        // long form.
        esds.Write(w.file);
        EXPECT_EQ(hex(w.written()), hex(payload));

        // A generated descriptor given ffmpeg's values writes the same bytes.
        Fixture g;
        MP4DescriptorProperty built(g, nullptr, 0x03, 0x03, true, true);
        // Generation supplies the fixed values, such as the SL predefined value 2, and leaves the
        // decoder specific list empty. Only the fields that vary are copied below.
        built.Generate();
        for (const char* path : {"ESID", "decConfigDescr.objectTypeId", "decConfigDescr.streamType",
                                 "decConfigDescr.bufferSizeDB", "decConfigDescr.maxBitrate",
                                 "decConfigDescr.avgBitrate"})
            setInteger(built, path, integerAt(esds, path));
        ASSERT_TRUE(built.FindProperty("decConfigDescr", &p, &index));
        auto* dec = static_cast<MP4DescriptorProperty*>(p)->GetDescriptor(0);
        // Property 7 is the decSpecificInfo list, which needs a descriptor added before the config
        // bytes have anywhere to go.
        MP4Descriptor* dsi = static_cast<MP4DescriptorProperty*>(dec->GetProperty(7))->AddDescriptor(0x05);
        static_cast<MP4BytesProperty*>(dsi->GetProperty(0))->SetValue(asc.data(), uint32_t(asc.size()));
        built.Write(g.file);
        EXPECT_EQ(hex(g.written()), hex(payload));
    }
}

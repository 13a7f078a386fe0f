// Shared pieces of the M4A writer tests: an ISO box walker of its own (it shares no code with
// the MP4 library, so it checks the bytes independently), encoders that feed real AAC and ALAC
// packets to a sink, and running the external tools.
#pragma once

#include "../coreaudio/ToolboxTestSupport.h"
#include "coreaudio/AudioConverterX.h"
#include "coreaudio/AudioSpecificConfig.h"
#include "coreaudio/CoreAudioEncoder.h"
#include "coreaudio/CoreAudioPaddedEncoder.h"
#include "m4a/MP4Sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace m4atest {

using Bytes = std::vector<uint8_t>;

inline Bytes slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

struct Box {
    std::string type;
    uint64_t offset = 0; // of the header
    uint64_t size = 0;   // whole box
    uint64_t header = 8;
    const uint8_t* body = nullptr;
    uint64_t bodySize() const { return size - header; }
    Bytes bytes() const { return Bytes(body, body + bodySize()); }
};

// Boxes laid one after another in [data, data + size); base is the file offset of data.
inline std::vector<Box> boxes(const uint8_t* data, uint64_t size, uint64_t base = 0)
{
    std::vector<Box> out;
    uint64_t pos = 0;
    while (pos + 8 <= size) {
        Box b;
        b.offset = base + pos;
        b.size = be32(data + pos);
        b.type.assign(reinterpret_cast<const char*>(data + pos + 4), 4);
        if (b.size == 1 && pos + 16 <= size) {
            b.size = be64(data + pos + 8);
            b.header = 16;
        } else if (b.size == 0) {
            b.size = size - pos;
        }
        if (b.size < b.header || pos + b.size > size)
            break;
        b.body = data + pos + b.header;
        out.push_back(b);
        pos += b.size;
    }
    return out;
}

// Where a container's children begin inside its body.
inline uint64_t childOffset(const std::string& type)
{
    if (type == "meta")
        return 4;
    if (type == "stsd")
        return 8;
    if (type == "mp4a" || type == "alac")
        return 28; // sound sample entry, version 0
    if (type == "----")
        return 0;
    return 0;
}

inline std::vector<Box> children(const Box& b)
{
    uint64_t skip = childOffset(b.type);
    if (b.bodySize() < skip)
        return {};
    return boxes(b.body + skip, b.bodySize() - skip, b.offset + b.header + skip);
}

// All boxes at a dotted path ("moov.trak.mdia"); "trak[1]" picks the second of that type.
inline std::vector<Box> findAll(const Bytes& file, const std::string& path)
{
    std::vector<Box> level = boxes(file.data(), file.size());
    std::vector<Box> result;
    std::istringstream parts(path);
    std::string part;
    std::vector<std::string> names;
    while (std::getline(parts, part, '.'))
        names.push_back(part);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        int want = -1;
        if (auto br = name.find('['); br != std::string::npos) {
            want = std::stoi(name.substr(br + 1));
            name = name.substr(0, br);
        }
        std::vector<Box> matched;
        int seen = 0;
        for (const Box& b : level)
            if (b.type == name && (want < 0 || seen++ == want))
                matched.push_back(b);
        if (i + 1 == names.size())
            return matched;
        if (matched.empty())
            return {};
        level = children(matched.front());
    }
    return result;
}

inline bool has(const Bytes& file, const std::string& path) { return !findAll(file, path).empty(); }
inline Box find(const Bytes& file, const std::string& path)
{
    auto all = findAll(file, path);
    EXPECT_FALSE(all.empty()) << path;
    return all.empty() ? Box{} : all.front();
}

inline std::vector<std::string> topLevel(const Bytes& file)
{
    std::vector<std::string> types;
    for (const Box& b : boxes(file.data(), file.size()))
        types.push_back(b.type);
    return types;
}

// ---- tools ----

inline bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

#define M4A_REQUIRE_TOOLS(...)                                                                     \
    for (const char* tool : {__VA_ARGS__})                                                         \
        if (!m4atest::haveTool(tool))                                                              \
            GTEST_SKIP() << tool << " is not installed";

inline std::string shq(const std::string& path) { return "'" + path + "'"; }

// ---- encoding real packets ----

struct EncodeResult {
    AudioFilePacketTableInfo gapless{};
    uint64_t packets = 0;
    double overallBitrate = 0;
};

inline AudioConverterXX makeAacConverter(double rate, unsigned channels, AudioFormatID format)
{
    AudioStreamBasicDescription in = {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                      4 * channels, 1, 4 * channels, channels, 32, 0};
    AudioStreamBasicDescription out{};
    out.mSampleRate = rate;
    out.mFormatID = format;
    out.mFramesPerPacket = format == kAudioFormatMPEG4AAC ? 1024 : 2048;
    out.mChannelsPerFrame = channels;
    AudioConverterXX converter(in, out);
    AudioChannelLayout layout{};
    layout.mChannelLayoutTag = channels == 1 ? kAudioChannelLayoutTag_Mono : kAudioChannelLayoutTag_Stereo;
    converter.setInputChannelLayout(layout);
    converter.setOutputChannelLayout(layout);
    util::configureAACEncoder(converter, format == kAudioFormatMPEG4AAC ? 3 : 0,
                              format == kAudioFormatMPEG4AAC ? 90 : 64, 96);
    return converter;
}

inline std::vector<uint8_t> audioSpecificConfig(AudioConverterX& converter)
{
    std::vector<uint8_t> cookie = converter.getCompressionMagicCookie();
    return util::extractAudioSpecificConfig(cookie.data(), cookie.data() + cookie.size());
}

// Encodes frames of a sine into an MP4Sink for path and leaves it ready for writeTags.
inline std::shared_ptr<MP4Sink> encodeAac(const std::wstring& path, uint64_t frames, bool temp = false,
                                          double rate = 44100, AudioFormatID format = kAudioFormatMPEG4AAC,
                                          EncodeResult* result = nullptr)
{
    useBuildToolbox();
    auto src = std::make_shared<SineSource>(rate, 2, frames);
    AudioConverterXX converter = makeAacConverter(rate, 2, format);
    auto sink = std::make_shared<MP4Sink>(path, audioSpecificConfig(converter), temp);
    auto encoder = std::make_shared<CoreAudioEncoder>(converter);
    encoder->setSource(src);
    encoder->setSink(sink);
    while (encoder->encodeChunk(1))
        ;
    AudioFilePacketTableInfo info = encoder->getGaplessInfo();
    sink->setGaplessInfo(info);
    if (result) {
        result->gapless = info;
        result->packets = encoder->framesWritten();
        result->overallBitrate = encoder->overallBitrate();
    }
    return sink;
}

inline std::string tempFile(const std::string& name) { return tempPath("m4a-" + name); }
inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

} // namespace m4atest

// Shared pieces of the M4A writer tests: encoders that feed real AAC and ALAC packets to a sink,
// beside the shared box walker (it shares no code with the MP4 library, so it checks the bytes
// independently) and shell tools.
#pragma once

#include "coreaudio/AudioConverterX.h"
#include "coreaudio/AudioSpecificConfig.h"
#include "coreaudio/CoreAudioEncoder.h"
#include "coreaudio/CoreAudioPaddedEncoder.h"
#include "m4a/MP4Sink.h"
#include "tests/support/Boxes.h"
#include "tests/support/BuildToolbox.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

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

// Nothing inside the path is escaped, so it must not contain a single quote: that would end the
// quoted word early.
inline std::string shq(const std::string& path) { return "'" + path + "'"; }

// ---- encoding real packets ----

struct EncodeResult {
    // Stays at its zero defaults unless the struct's address is passed to encodeAac, which fills
    // all three fields after the last chunk.
    AudioFilePacketTableInfo gapless{};
    uint64_t packets = 0;
    double overallBitrate = 0;
};

inline AudioConverterXX makeAacConverter(double rate, unsigned channels, AudioFormatID format)
{
    // Interleaved 32-bit float has one frame per packet, so bytes per packet and per frame are
    // both 4 * channels, 8 for stereo.
    AudioStreamBasicDescription in = {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                      4 * channels, 1, 4 * channels, channels, 32, 0};
    AudioStreamBasicDescription out{};
    out.mSampleRate = rate;
    out.mFormatID = format;
    // AAC-LC packs 1024 frames into a packet; any other format given here is taken to need 2048.
    out.mFramesPerPacket = format == kAudioFormatMPEG4AAC ? 1024 : 2048;
    out.mChannelsPerFrame = channels;
    AudioConverterXX converter(in, out);
    AudioChannelLayout layout{};
    // Every count but 1 gets the stereo tag, so channels must be 1 or 2 for the layout to match
    // the stream descriptions.
    layout.mChannelLayoutTag = channels == 1 ? kAudioChannelLayoutTag_Mono : kAudioChannelLayoutTag_Stereo;
    converter.setInputChannelLayout(layout);
    converter.setOutputChannelLayout(layout);
    util::configureAACEncoder(converter, format == kAudioFormatMPEG4AAC ? 3 : 0,
                              format == kAudioFormatMPEG4AAC ? 90 : 64, 96);
    return converter;
}

// Call it once the converter has its final settings, since the config describes the stream they
// produce. The local cookie keeps both pointers valid during the extraction.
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
    testsupport::useBuildToolbox();
    auto src = std::make_shared<testsupport::SineSource>(rate, 2, frames);
    AudioConverterXX converter = makeAacConverter(rate, 2, format);
    auto sink = std::make_shared<MP4Sink>(path, audioSpecificConfig(converter), temp);
    auto encoder = std::make_shared<CoreAudioEncoder>(converter);
    encoder->setSource(src);
    encoder->setSink(sink);
    // The loop body is empty because encodeChunk does the work; a zero result ends it.
    while (encoder->encodeChunk(1))
        ;
    // Read only after the loop: the padding at the end depends on how many frames were encoded in
    // all.
    AudioFilePacketTableInfo info = encoder->getGaplessInfo();
    sink->setGaplessInfo(info);
    // The encoder is local to this function, so its figures are copied out here; a null result
    // skips that.
    if (result) {
        result->gapless = info;
        result->packets = encoder->framesWritten();
        result->overallBitrate = encoder->overallBitrate();
    }
    return sink;
}

inline std::string tempFile(const std::string& name) { return testsupport::tempPath("m4a-" + name); }
// Widens byte by byte without decoding, so only ASCII names come through intact.
inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

} // namespace m4atest

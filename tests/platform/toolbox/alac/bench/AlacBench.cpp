// Command-line driver for timing the lossless codec engine (scripts/bench-alac):
//   alac-bench encode <in.raw s16le|s32le> <channels> <bits 16|24> <out.caf>
//   alac-bench decode <in.caf> <out.raw | -> (decoded left-justified s32le; "-" discards)
#include "platform/toolbox/alac/AlacConfig.h"
#include "platform/toolbox/alac/AlacDecoder.h"
#include "platform/toolbox/alac/AlacEncoder.h"
#include "tests/platform/toolbox/alac/CafPackets.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Runs the codec engine directly, without the converter interface, over whole files. Encoding
// reads raw PCM one packet's worth at a time, brings it to left-justified 32-bit samples and
// gathers the packets in memory, writing the CAF file only at the end. Decoding loads the whole
// CAF file first, sets the decoder up from its cookie and then unpacks packet by packet. The exit
// status tells a calling script whether the run worked.
static int encode(const char* inPath, unsigned channels, unsigned bits, const char* outPath)
{
    FILE* in = std::fopen(inPath, "rb");
    if (!in)
        return 1;
    alac::Encoder enc(channels, bits, 44100);
    testcaf::Stream s;
    s.formatId = 0x616C6163;
    s.formatFlags = bits == 16 ? 1 : 3;
    s.framesPerPacket = alac::kFramesPerPacket;
    s.channels = channels;
    s.cookie = alac::writeCookie(enc.config());
    // Anything but 16-bit input is read as 4-byte samples that are already left-justified.
    const size_t width = bits == 16 ? 2 : 4;
    std::vector<uint8_t> raw(alac::kFramesPerPacket * channels * width);
    std::vector<int32_t> pcm(alac::kFramesPerPacket * channels);
    std::vector<uint8_t> packet(enc.maxPacketBytes());
    for (;;) {
        // One item is a whole frame across all channels, so the result counts frames and an
        // incomplete frame at the end of the file is dropped. A short last block becomes a short
        // packet.
        const size_t got = std::fread(raw.data(), width * channels, alac::kFramesPerPacket, in);
        if (got == 0)
            break;
        for (size_t i = 0; i < got * channels; ++i) {
            if (width == 2) {
                int16_t v;
                std::memcpy(&v, &raw[2 * i], 2);
                // Moves the 16-bit sample to the top half: -32768 becomes 0x80000000.
                pcm[i] = int32_t(uint32_t(int32_t(v)) << 16);
            } else {
                std::memcpy(&pcm[i], &raw[4 * i], 4);
            }
        }
        const size_t n = enc.encodePacket(pcm.data(), uint32_t(got), packet.data());
        s.packets.emplace_back(packet.begin(), packet.begin() + n);
        s.validFrames += int64_t(got);
    }
    std::fclose(in);
    // The unused frames of the last packet: 10000 input frames fill 3 packets of 4096, leaving
    // 12288 - 10000 = 2288.
    s.remainder = int32_t(int64_t(s.packets.size()) * alac::kFramesPerPacket - s.validFrames);
    return testcaf::write(outPath, s) ? 0 : 1;
}

static int decode(const char* inPath, const char* outPath)
{
    testcaf::Stream s;
    if (!testcaf::read(inPath, &s))
        return 1;
    alac::Config config;
    alac::Decoder dec;
    if (!alac::parseCookie(s.cookie.data(), s.cookie.size(), &config) || !dec.configure(config))
        return 1;
    FILE* out = std::string(outPath) == "-" ? nullptr : std::fopen(outPath, "wb");
    // Room for one full packet, reused for each; the decoder reports how many frames it really
    // filled.
    std::vector<int32_t> pcm(size_t(config.frameLength) * config.numChannels);
    uint64_t checksum = 0;
    for (const auto& p : s.packets) {
        uint32_t frames = 0;
        if (!dec.decodePacket(p.data(), p.size(), pcm.data(), &frames))
            return 1;
        if (out)
            std::fwrite(pcm.data(), 4 * config.numChannels, frames, out);
        else
            checksum += uint32_t(pcm[0]);
    }
    if (out)
        std::fclose(out);
    return checksum == 1 ? 2 : 0;  // keeps the decode from being optimised away
}

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // The count includes the program name and the mode, so encoding takes four further arguments
    // and decoding two.
    if (mode == "encode" && argc == 6)
        return encode(argv[2], unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])), argv[5]);
    if (mode == "decode" && argc == 4)
        return decode(argv[2], argv[3]);
    std::fprintf(stderr, "usage: alac-bench encode in.raw channels bits out.caf | decode in.caf out.raw|-\n");
    // Wrong usage exits with 2, while a failed encode returns 1.
    return 2;
}

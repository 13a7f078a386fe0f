// The lossless codec's decoder configuration (the 24-byte magic cookie) and the channel element
// order used for 1 to 8 channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace alac {

constexpr uint32_t kFramesPerPacket = 4096;
constexpr unsigned kMaxChannels = 8;

struct Config {
    uint32_t frameLength = kFramesPerPacket;
    uint8_t compatibleVersion = 0;
    uint8_t bitDepth = 16;
    uint8_t pb = 40;  // history multiplier of the adaptive Rice coder
    uint8_t mb = 10;  // initial history
    uint8_t kb = 14;  // Rice parameter limit
    uint8_t numChannels = 2;
    uint16_t maxRun = 255;
    uint32_t maxFrameBytes = 0;
    uint32_t avgBitRate = 0;
    uint32_t sampleRate = 44100;
};

constexpr size_t kConfigSize = 24;

// Big-endian serialisation. With a layout tag (more than two channels), a 24-byte 'chan' box
// follows the configuration.
std::vector<uint8_t> writeCookie(const Config& config, uint32_t layoutTag = 0);

// Accepts the bare configuration, the configuration inside an 'alac' atom, and both inside a
// 'frma' wrapper. False when no plausible configuration is found (depth not 16/20/24/32,
// channels outside 1..8, frame length 0 or above 65536). *layoutTag receives the tag of a 'chan'
// box that follows, or 0.
bool parseCookie(const uint8_t* data, size_t size, Config* config, uint32_t* layoutTag = nullptr);

// Element types of the packet syntax.
enum ElementType : uint8_t { kSCE = 0, kCPE = 1, kCCE = 2, kLFE = 3, kDSE = 4, kPCE = 5, kFIL = 6, kEND = 7 };

// The elements a packet of n channels (1..8) carries, in channel order.
struct ElementMap {
    uint8_t count;
    ElementType types[kMaxChannels];
};
ElementMap elementsFor(unsigned channels);

// Largest packet the encoder writes: every element escaped, plus headers.
uint32_t maxPacketBytes(unsigned channels, unsigned bitDepth, uint32_t frames = kFramesPerPacket);

} // namespace alac

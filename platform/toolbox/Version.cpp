// The library's version block, laid out as a version resource: a header with the key
// "VS_VERSION_INFO" in UTF-16, padding to 32 bits, then the 52-byte fixed file information.
#include "platform/toolbox/api/AudioToolbox.h"

#include <array>
#include <cstddef>

namespace {

constexpr UInt16 kMajor = 1, kMinor = 0, kBuild = 0, kRevision = 0;

constexpr std::size_t kFixedInfoOffset = 40;
constexpr std::size_t kSize = kFixedInfoOffset + 52;

constexpr std::array<unsigned char, kSize> makeBlock()
{
    std::array<unsigned char, kSize> b{};
    auto word = [&b](std::size_t at, UInt16 v) {
        b[at] = UInt8(v);
        b[at + 1] = UInt8(v >> 8);
    };
    auto dword = [&b](std::size_t at, UInt32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = UInt8(v >> (8 * i));
    };
    word(0, UInt16(kSize));  // length of the block
    word(2, 52);             // length of the value (the fixed information)
    word(4, 0);              // binary data
    const char key[] = "VS_VERSION_INFO";
    for (std::size_t i = 0; i < sizeof key; ++i)
        word(6 + 2 * i, UInt16(key[i]));
    const std::size_t f = kFixedInfoOffset;
    dword(f + 0, 0xFEEF04BDu);                           // signature
    dword(f + 4, 0x00010000u);                           // structure version 1.0
    dword(f + 8, (UInt32(kMajor) << 16) | kMinor);       // file version, high half
    dword(f + 12, (UInt32(kBuild) << 16) | kRevision);   // file version, low half
    dword(f + 16, (UInt32(kMajor) << 16) | kMinor);      // product version
    dword(f + 20, (UInt32(kBuild) << 16) | kRevision);
    dword(f + 24, 0x3F);                                 // flags mask
    dword(f + 28, 0);                                    // flags
    dword(f + 32, 0);                                    // operating system: unspecified
    dword(f + 36, 2);                                    // file type: library
    return b;
}

constexpr std::array<unsigned char, kSize> kBlock = makeBlock();

} // namespace

extern "C" {

const unsigned char lorv_version_resource[kSize] = {
#define B(i) kBlock[i]
    B(0), B(1), B(2), B(3), B(4), B(5), B(6), B(7), B(8), B(9), B(10), B(11), B(12), B(13), B(14), B(15),
    B(16), B(17), B(18), B(19), B(20), B(21), B(22), B(23), B(24), B(25), B(26), B(27), B(28), B(29), B(30),
    B(31), B(32), B(33), B(34), B(35), B(36), B(37), B(38), B(39), B(40), B(41), B(42), B(43), B(44), B(45),
    B(46), B(47), B(48), B(49), B(50), B(51), B(52), B(53), B(54), B(55), B(56), B(57), B(58), B(59), B(60),
    B(61), B(62), B(63), B(64), B(65), B(66), B(67), B(68), B(69), B(70), B(71), B(72), B(73), B(74), B(75),
    B(76), B(77), B(78), B(79), B(80), B(81), B(82), B(83), B(84), B(85), B(86), B(87), B(88), B(89), B(90),
    B(91),
#undef B
};
static_assert(sizeof lorv_version_resource == kSize);

const UInt32 lorv_version_resource_size = kSize;

} // extern "C"

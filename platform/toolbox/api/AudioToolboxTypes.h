// Plain types and constants shared by the audio toolbox library and the program that calls it.
// Record layouts match what files and callers read by size (40-byte stream description,
// 12 + 20n byte channel layout); four-character codes and channel labels/tags are the values
// that reach CAF and MP4 files.
#pragma once

#include <cstdint>

extern "C" {

// Fixed-width scalars, plain records and compile-time constants that describe an audio format and
// say which speaker position each channel carries; nothing here allocates or holds state. A stream
// description names the format by four-character code and gives its packet and frame arithmetic. A
// channel layout is read starting from its tag, which selects an explicit list of labels, a
// bitmap, or a predefined arrangement with its channel count in the low 16 bits. The two constexpr
// builders below pack codes and tags, so the enums can use them as constant expressions.
typedef int32_t OSStatus;
typedef uint32_t FourCharCode;
typedef FourCharCode AudioFormatID;
typedef uint32_t AudioFormatFlags;
typedef uint32_t AudioChannelLabel;
typedef uint32_t AudioChannelLayoutTag;
typedef uint32_t AudioChannelBitmap;
typedef uint32_t AudioChannelFlags;
typedef double Float64;
typedef float Float32;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef int64_t SInt64;
typedef uint64_t UInt64;
typedef uint16_t UInt16;
typedef uint8_t UInt8;
// A whole byte, so it can hold values other than 0 and 1; test it against zero rather than
// comparing it with 1.
typedef uint8_t Boolean;

// The 8-byte double followed by eight 4-byte fields leaves no padding: 8 + 8 * 4 = 40. Interleaved
// 16-bit stereo PCM, for example, has 2 channels, 16 bits per channel, 4 bytes per frame, 1 frame
// per packet and so 4 bytes per packet.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    // Its meaning depends on mFormatID, so check that first: the value 1 marks float samples for
    // 'lpcm' but a 16-bit source for 'alac'.
    AudioFormatFlags mFormatFlags;
    // Zero when packets vary in size; each packet then needs an AudioStreamPacketDescription to be
    // located.
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    // Covers all channels when the samples are interleaved, but a single channel when
    // kAudioFormatFlagIsNonInterleaved is set. Zero for compressed formats, which have no fixed
    // frame size.
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    // Fills the record to a multiple of 8 explicitly, so its size stays 40 even where a double is
    // aligned to only 4 bytes.
    UInt32 mReserved;
};
// Stops the build if an edit to the fields changes the total size; swapping two fields of equal
// size would still pass, so their order needs care by hand.
static_assert(sizeof(AudioStreamBasicDescription) == 40, "stream description is 40 bytes");

struct AudioStreamPacketDescription {
    SInt64 mStartOffset;
    // Zero when every packet holds the same number of frames; the count then comes from
    // mFramesPerPacket of the stream description.
    UInt32 mVariableFramesInPacket;
    UInt32 mDataByteSize;
};

// Both ends are inclusive, so a single permitted value is given as equal minimum and maximum.
struct AudioValueRange {
    Float64 mMinimum;
    Float64 mMaximum;
};

// 4 + 4 + 3 * 4 = 20 bytes, the step between entries in a channel layout.
struct AudioChannelDescription {
    AudioChannelLabel mChannelLabel;
    AudioChannelFlags mChannelFlags;
    // Meaningful when the label is kAudioChannelLabel_UseCoordinates; mChannelFlags then says how
    // to interpret the three numbers.
    Float32 mCoordinates[3];
};

// Variable length: mNumberChannelDescriptions entries follow the header.
struct AudioChannelLayout {
    AudioChannelLayoutTag mChannelLayoutTag;
    // Consulted when the tag is kAudioChannelLayoutTag_UseChannelBitmap.
    AudioChannelBitmap mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    // Declared with one entry, so sizeof the layout is 32 whatever the real count. Compute sizes
    // as the offset of this array plus 20 per entry: 12 bytes for none, 132 for six. Check the
    // byte size at hand against the count before indexing past the first entry.
    AudioChannelDescription mChannelDescriptions[1];
};

struct AudioFormatListItem {
    AudioStreamBasicDescription mASBD;
    AudioChannelLayoutTag mChannelLayoutTag;
    // Brings the item to 40 + 4 + 4 = 48 bytes, a multiple of 8, so arrays of items need no hidden
    // padding.
    UInt32 mReserved;
};

} // extern "C"

// Taking a reference to an array of five chars makes a literal of any length other than four
// characters plus the NUL fail to compile. The first character lands in the top byte: "lpcm" gives
// 0x6C70636D, which reads as text once stored big-endian.
constexpr FourCharCode fourcc(const char (&s)[5])
{
    // The uint8_t casts keep a character of 0x80 or above from being sign-extended over the bytes
    // beside it.
    return (FourCharCode(uint8_t(s[0])) << 24) | (FourCharCode(uint8_t(s[1])) << 16) |
           (FourCharCode(uint8_t(s[2])) << 8) | FourCharCode(uint8_t(s[3]));
}

enum : AudioFormatID {
    kAudioFormatLinearPCM = fourcc("lpcm"),
    kAudioFormatAppleLossless = fourcc("alac"),
    // The trailing space is part of the code, giving 0x61616320; trimming it would produce a
    // different format.
    kAudioFormatMPEG4AAC = fourcc("aac "),
    kAudioFormatMPEG4AAC_HE = fourcc("aach"),
    kAudioFormatMPEG4AAC_HE_V2 = fourcc("aacp"),
    kAudioFormatMPEGLayer1 = fourcc(".mp1"),
    kAudioFormatMPEGLayer2 = fourcc(".mp2"),
    kAudioFormatMPEGLayer3 = fourcc(".mp3"),
};

// The PCM flags are separate bits to be combined: packed signed integers are 4 | 8 = 12 and packed
// floats 1 | 8 = 9.
enum : AudioFormatFlags {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsAlignedHigh = 1u << 4,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagIsNonMixable = 1u << 6,
    // ALAC source bit depths, carried in mFormatFlags of an 'alac' description.
    kAppleLosslessFormatFlag_16BitSourceData = 1,
    // The source depths are consecutive numbers, not bits, so compare the whole value. The 24-bit
    // value 3 contains the bits of both 1 and 2, and a mask test would match those too.
    kAppleLosslessFormatFlag_20BitSourceData = 2,
    kAppleLosslessFormatFlag_24BitSourceData = 3,
    kAppleLosslessFormatFlag_32BitSourceData = 4,
};

enum : AudioChannelLabel {
    kAudioChannelLabel_Unknown = 0xFFFFFFFFu,
    kAudioChannelLabel_Unused = 0,
    kAudioChannelLabel_UseCoordinates = 100,
    kAudioChannelLabel_Left = 1,
    kAudioChannelLabel_Right = 2,
    kAudioChannelLabel_Center = 3,
    kAudioChannelLabel_LFEScreen = 4,
    kAudioChannelLabel_LeftSurround = 5,
    kAudioChannelLabel_RightSurround = 6,
    kAudioChannelLabel_LeftCenter = 7,
    kAudioChannelLabel_RightCenter = 8,
    kAudioChannelLabel_CenterSurround = 9,
    kAudioChannelLabel_LeftSurroundDirect = 10,
    kAudioChannelLabel_RightSurroundDirect = 11,
    kAudioChannelLabel_TopCenterSurround = 12,
    kAudioChannelLabel_VerticalHeightLeft = 13,
    kAudioChannelLabel_VerticalHeightCenter = 14,
    kAudioChannelLabel_VerticalHeightRight = 15,
    kAudioChannelLabel_TopBackLeft = 16,
    kAudioChannelLabel_TopBackCenter = 17,
    kAudioChannelLabel_TopBackRight = 18,
    kAudioChannelLabel_RearSurroundLeft = 33,
    kAudioChannelLabel_RearSurroundRight = 34,
    kAudioChannelLabel_LeftWide = 35,
    kAudioChannelLabel_RightWide = 36,
    kAudioChannelLabel_LFE2 = 37,
    kAudioChannelLabel_LeftTotal = 38,
    kAudioChannelLabel_RightTotal = 39,
    kAudioChannelLabel_HearingImpaired = 40,
    kAudioChannelLabel_Narration = 41,
    kAudioChannelLabel_Mono = 42,
    kAudioChannelLabel_DialogCentricMix = 43,
    kAudioChannelLabel_CenterSurroundDirect = 44,
    kAudioChannelLabel_Haptic = 45,
    kAudioChannelLabel_Ambisonic_W = 200,
    kAudioChannelLabel_Ambisonic_X = 201,
    kAudioChannelLabel_Ambisonic_Y = 202,
    kAudioChannelLabel_Ambisonic_Z = 203,
    kAudioChannelLabel_MS_Mid = 204,
    kAudioChannelLabel_MS_Side = 205,
    kAudioChannelLabel_XY_X = 206,
    kAudioChannelLabel_XY_Y = 207,
    kAudioChannelLabel_HeadphonesLeft = 301,
    kAudioChannelLabel_HeadphonesRight = 302,
    kAudioChannelLabel_ClickTrack = 304,
    kAudioChannelLabel_ForeignLanguage = 305,
    kAudioChannelLabel_Discrete = 400,
    // Numbered discrete channels put their number in the low 16 bits, so channel 5 is 0x10005. The
    // bit above keeps them apart from the small labels in this list.
    kAudioChannelLabel_Discrete_0 = (1u << 16) | 0,
};

// Channel bitmap bits: bit (label - 1) for the first eighteen labels.
enum : AudioChannelBitmap {
    // A bitmap's channel count is its number of set bits: left, right, centre, LFE and the two
    // surrounds make 0x3F, six channels. Labels from 33 upward have no bit here and need channel
    // descriptions instead.
    kAudioChannelBit_Left = 1u << 0,
    kAudioChannelBit_Right = 1u << 1,
    kAudioChannelBit_Center = 1u << 2,
    kAudioChannelBit_LFEScreen = 1u << 3,
    kAudioChannelBit_LeftSurround = 1u << 4,
    kAudioChannelBit_RightSurround = 1u << 5,
    kAudioChannelBit_LeftCenter = 1u << 6,
    kAudioChannelBit_RightCenter = 1u << 7,
    kAudioChannelBit_CenterSurround = 1u << 8,
    kAudioChannelBit_LeftSurroundDirect = 1u << 9,
    kAudioChannelBit_RightSurroundDirect = 1u << 10,
    kAudioChannelBit_TopCenterSurround = 1u << 11,
    kAudioChannelBit_VerticalHeightLeft = 1u << 12,
    kAudioChannelBit_VerticalHeightCenter = 1u << 13,
    kAudioChannelBit_VerticalHeightRight = 1u << 14,
    kAudioChannelBit_TopBackLeft = 1u << 15,
    kAudioChannelBit_TopBackCenter = 1u << 16,
    kAudioChannelBit_TopBackRight = 1u << 17,
};

// A layout tag is (index << 16) | number of channels.
constexpr AudioChannelLayoutTag layoutTag(uint32_t index, uint32_t channels)
{
    // The channel count must stay below 65536 or it would spill into the index. Index 121 with 6
    // channels gives 0x00790006.
    return (index << 16) | channels;
}
constexpr uint32_t AudioChannelLayoutTag_GetNumberOfChannels(AudioChannelLayoutTag tag)
{
    // Gives 6 for 0x00790006. A result of 0 means the tag itself carries no count, as with the two
    // "use" tags, and the number of channels must come from elsewhere.
    return tag & 0xFFFF;
}

enum : AudioChannelLayoutTag {
    // The value is 0, so a zero-filled layout reads as an explicit list with no entries.
    kAudioChannelLayoutTag_UseChannelDescriptions = layoutTag(0, 0),
    kAudioChannelLayoutTag_UseChannelBitmap = layoutTag(1, 0),
    kAudioChannelLayoutTag_Mono = layoutTag(100, 1),
    kAudioChannelLayoutTag_Stereo = layoutTag(101, 2),
    kAudioChannelLayoutTag_StereoHeadphones = layoutTag(102, 2),
    kAudioChannelLayoutTag_MatrixStereo = layoutTag(103, 2),
    kAudioChannelLayoutTag_MidSide = layoutTag(104, 2),
    kAudioChannelLayoutTag_XY = layoutTag(105, 2),
    kAudioChannelLayoutTag_Binaural = layoutTag(106, 2),
    kAudioChannelLayoutTag_Ambisonic_B_Format = layoutTag(107, 4),
    kAudioChannelLayoutTag_Quadraphonic = layoutTag(108, 4),
    kAudioChannelLayoutTag_Pentagonal = layoutTag(109, 5),
    kAudioChannelLayoutTag_Hexagonal = layoutTag(110, 6),
    kAudioChannelLayoutTag_Octagonal = layoutTag(111, 8),
    kAudioChannelLayoutTag_Cube = layoutTag(112, 8),
    // An alias shares the value of the tag it names, so the two cannot both be cases of one
    // switch, and a stored tag cannot tell which name was used.
    kAudioChannelLayoutTag_MPEG_1_0 = kAudioChannelLayoutTag_Mono,
    kAudioChannelLayoutTag_MPEG_2_0 = kAudioChannelLayoutTag_Stereo,
    kAudioChannelLayoutTag_MPEG_3_0_A = layoutTag(113, 3),
    kAudioChannelLayoutTag_MPEG_3_0_B = layoutTag(114, 3),
    kAudioChannelLayoutTag_MPEG_4_0_A = layoutTag(115, 4),
    kAudioChannelLayoutTag_MPEG_4_0_B = layoutTag(116, 4),
    kAudioChannelLayoutTag_MPEG_5_0_A = layoutTag(117, 5),
    kAudioChannelLayoutTag_MPEG_5_0_B = layoutTag(118, 5),
    kAudioChannelLayoutTag_MPEG_5_0_C = layoutTag(119, 5),
    kAudioChannelLayoutTag_MPEG_5_0_D = layoutTag(120, 5),
    kAudioChannelLayoutTag_MPEG_5_1_A = layoutTag(121, 6),
    kAudioChannelLayoutTag_MPEG_5_1_B = layoutTag(122, 6),
    kAudioChannelLayoutTag_MPEG_5_1_C = layoutTag(123, 6),
    kAudioChannelLayoutTag_MPEG_5_1_D = layoutTag(124, 6),
    kAudioChannelLayoutTag_MPEG_6_1_A = layoutTag(125, 7),
    kAudioChannelLayoutTag_MPEG_7_1_A = layoutTag(126, 8),
    kAudioChannelLayoutTag_MPEG_7_1_B = layoutTag(127, 8),
    kAudioChannelLayoutTag_MPEG_7_1_C = layoutTag(128, 8),
    kAudioChannelLayoutTag_Emagic_Default_7_1 = layoutTag(129, 8),
    kAudioChannelLayoutTag_SMPTE_DTV = layoutTag(130, 8),
    kAudioChannelLayoutTag_ITU_1_0 = kAudioChannelLayoutTag_Mono,
    kAudioChannelLayoutTag_ITU_2_0 = kAudioChannelLayoutTag_Stereo,
    kAudioChannelLayoutTag_ITU_2_1 = layoutTag(131, 3),
    kAudioChannelLayoutTag_ITU_2_2 = layoutTag(132, 4),
    kAudioChannelLayoutTag_ITU_3_0 = kAudioChannelLayoutTag_MPEG_3_0_A,
    kAudioChannelLayoutTag_ITU_3_1 = kAudioChannelLayoutTag_MPEG_4_0_A,
    kAudioChannelLayoutTag_ITU_3_2 = kAudioChannelLayoutTag_MPEG_5_0_A,
    kAudioChannelLayoutTag_ITU_3_2_1 = kAudioChannelLayoutTag_MPEG_5_1_A,
    kAudioChannelLayoutTag_ITU_3_4_1 = kAudioChannelLayoutTag_MPEG_7_1_C,
    kAudioChannelLayoutTag_DVD_4 = layoutTag(133, 3),
    kAudioChannelLayoutTag_DVD_5 = layoutTag(134, 4),
    kAudioChannelLayoutTag_DVD_6 = layoutTag(135, 5),
    kAudioChannelLayoutTag_DVD_10 = layoutTag(136, 4),
    kAudioChannelLayoutTag_DVD_11 = layoutTag(137, 5),
    kAudioChannelLayoutTag_DVD_18 = layoutTag(138, 5),
    kAudioChannelLayoutTag_AudioUnit_6_0 = layoutTag(139, 6),
    kAudioChannelLayoutTag_AudioUnit_7_0 = layoutTag(140, 7),
    // Index 148 is listed beside its relatives rather than in numeric order, so check the whole
    // list before assigning a new index.
    kAudioChannelLayoutTag_AudioUnit_7_0_Front = layoutTag(148, 7),
    kAudioChannelLayoutTag_AAC_3_0 = kAudioChannelLayoutTag_MPEG_3_0_B,
    kAudioChannelLayoutTag_AAC_Quadraphonic = kAudioChannelLayoutTag_Quadraphonic,
    kAudioChannelLayoutTag_AAC_4_0 = kAudioChannelLayoutTag_MPEG_4_0_B,
    // Tags with equal counts can still differ in channel order: this one puts the centre first,
    // while MPEG_5_0_A starts with left and right. Matching on the count alone would send sound to
    // the wrong speakers.
    kAudioChannelLayoutTag_AAC_5_0 = kAudioChannelLayoutTag_MPEG_5_0_D,
    kAudioChannelLayoutTag_AAC_5_1 = kAudioChannelLayoutTag_MPEG_5_1_D,
    kAudioChannelLayoutTag_AAC_6_0 = layoutTag(141, 6),
    kAudioChannelLayoutTag_AAC_6_1 = layoutTag(142, 7),
    kAudioChannelLayoutTag_AAC_7_0 = layoutTag(143, 7),
    kAudioChannelLayoutTag_AAC_7_1 = kAudioChannelLayoutTag_MPEG_7_1_B,
    kAudioChannelLayoutTag_AAC_7_1_B = layoutTag(183, 8),
    kAudioChannelLayoutTag_AAC_7_1_C = layoutTag(184, 8),
    kAudioChannelLayoutTag_AAC_Octagonal = layoutTag(144, 8),
    // Take the count from the low bits, not from the digits in the name: this tag carries 16
    // channels and the next one 21.
    kAudioChannelLayoutTag_TMH_10_2_std = layoutTag(145, 16),
    kAudioChannelLayoutTag_TMH_10_2_full = layoutTag(146, 21),
    // The count is left at 0 for the user of the tag to OR in: six discrete channels are
    // 0x00930006. Compare the upper 16 bits to recognise it, as an equality test fails once a
    // count is present.
    kAudioChannelLayoutTag_DiscreteInOrder = layoutTag(147, 0),
    kAudioChannelLayoutTag_AC3_1_0_1 = layoutTag(149, 2),
    kAudioChannelLayoutTag_AC3_3_0 = layoutTag(150, 3),
    kAudioChannelLayoutTag_AC3_3_1 = layoutTag(151, 4),
    kAudioChannelLayoutTag_AC3_3_0_1 = layoutTag(152, 4),
    kAudioChannelLayoutTag_AC3_2_1_1 = layoutTag(153, 4),
    kAudioChannelLayoutTag_AC3_3_1_1 = layoutTag(154, 5),
    kAudioChannelLayoutTag_EAC_6_0_A = layoutTag(155, 6),
    kAudioChannelLayoutTag_EAC_7_0_A = layoutTag(156, 7),
    kAudioChannelLayoutTag_EAC3_6_1_A = layoutTag(157, 7),
    kAudioChannelLayoutTag_EAC3_6_1_B = layoutTag(158, 7),
    kAudioChannelLayoutTag_EAC3_6_1_C = layoutTag(159, 7),
    kAudioChannelLayoutTag_EAC3_7_1_A = layoutTag(160, 8),
    kAudioChannelLayoutTag_EAC3_7_1_B = layoutTag(161, 8),
    kAudioChannelLayoutTag_EAC3_7_1_C = layoutTag(162, 8),
    kAudioChannelLayoutTag_EAC3_7_1_D = layoutTag(163, 8),
    kAudioChannelLayoutTag_EAC3_7_1_E = layoutTag(164, 8),
    kAudioChannelLayoutTag_EAC3_7_1_F = layoutTag(165, 8),
    kAudioChannelLayoutTag_EAC3_7_1_G = layoutTag(166, 8),
    kAudioChannelLayoutTag_EAC3_7_1_H = layoutTag(167, 8),
    kAudioChannelLayoutTag_DTS_3_1 = layoutTag(168, 4),
    kAudioChannelLayoutTag_DTS_4_1 = layoutTag(169, 5),
    kAudioChannelLayoutTag_DTS_6_0_A = layoutTag(170, 6),
    kAudioChannelLayoutTag_DTS_6_0_B = layoutTag(171, 6),
    kAudioChannelLayoutTag_DTS_6_0_C = layoutTag(172, 6),
    kAudioChannelLayoutTag_DTS_6_1_A = layoutTag(173, 7),
    kAudioChannelLayoutTag_DTS_6_1_B = layoutTag(174, 7),
    kAudioChannelLayoutTag_DTS_6_1_C = layoutTag(175, 7),
    kAudioChannelLayoutTag_DTS_7_0 = layoutTag(176, 7),
    kAudioChannelLayoutTag_DTS_7_1 = layoutTag(177, 8),
    kAudioChannelLayoutTag_DTS_8_0_A = layoutTag(178, 8),
    kAudioChannelLayoutTag_DTS_8_0_B = layoutTag(179, 8),
    kAudioChannelLayoutTag_DTS_8_1_A = layoutTag(180, 9),
    kAudioChannelLayoutTag_DTS_8_1_B = layoutTag(181, 9),
    kAudioChannelLayoutTag_DTS_6_1_D = layoutTag(182, 7),
    // The upper half is all ones, far above the indices listed here, and the low half is again
    // free for a channel count.
    kAudioChannelLayoutTag_Unknown = 0xFFFF0000u,
};

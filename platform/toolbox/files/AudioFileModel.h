// What a container parser learns about a file: enough to answer every audio-file property and to
// find each packet.
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"
#include "platform/toolbox/files/ByteReader.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace toolbox::files {

struct PacketEntry {
    SInt64 offset = 0;  // in the file
    UInt32 bytes = 0;
    UInt32 frames = 0;  // 0: the format's frames per packet
};

struct AudioFileModel {
    AudioFileTypeID type = 0;
    AudioStreamBasicDescription dataFormat{};   // the stream as stored
    std::vector<AudioFormatListItem> formats;   // richest reading first; the stored one last
    std::vector<uint8_t> cookie;                // magic cookie; may be empty
    std::vector<uint8_t> layout;                // AudioChannelLayout, native byte order; empty: none
    std::optional<AudioFilePacketTableInfo> packetTable;
    std::optional<std::vector<uint8_t>> infoChunk;  // body of a CAF 'info' chunk
    std::vector<std::pair<std::string, std::string>> infoText;  // the info dictionary (UTF-8)

    // Packets: listed one by one, or of constant size dataFormat.mBytesPerPacket from dataOffset.
    std::vector<PacketEntry> packets;
    SInt64 dataOffset = 0;
    UInt64 constantPacketCount = 0;
    UInt32 maxPacketSize = 0;

    UInt64 packetCount() const { return packets.empty() ? constantPacketCount : packets.size(); }
    PacketEntry packet(UInt64 index) const
    {
        if (!packets.empty())
            return packets[index];
        return {dataOffset + SInt64(index * dataFormat.mBytesPerPacket), dataFormat.mBytesPerPacket, 0};
    }
};

// Each parser returns kAudioFileUnsupportedFileTypeError when the contents are not its type, so the
// next one may look; any other failure status means the file is of that type but unusable.
OSStatus parseCaf(const ByteReader& in, AudioFileModel* model);
OSStatus parseAiff(const ByteReader& in, AudioFileModel* model);
OSStatus parseAdts(const ByteReader& in, AudioFileModel* model);
OSStatus parseMpegAudio(const ByteReader& in, AudioFileModel* model);

// Tries the parsers in turn: CAF, AIFF, ADTS, MPEG audio.
OSStatus parseAudioFile(const ByteReader& in, AudioFileModel* model);

// Bytes after any ID3v2 tags at the start of the file.
SInt64 skipId3v2(const ByteReader& in, SInt64 pos);

} // namespace toolbox::files

// Audio files for the file-service tests, made by ffmpeg at test time, and a reader that opens
// and decodes them through the toolbox the way the program does.
#pragma once

#include "platform/toolbox/api/AudioToolbox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace filetest {

// Runs ffmpeg with the arguments to make path (once per path); false when ffmpeg is missing or fails.
bool makeWithFfmpeg(const std::string& path, const std::string& args);
// A 1-second stereo 44.1 kHz test signal (two sines and some noise), s16 WAV.
std::string sourceWav();
std::vector<uint8_t> readFile(const std::string& path);

// A file held in memory, served through the audio-file callbacks.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    bool failReads = false;
    static OSStatus read(void* self, SInt64 pos, UInt32 count, void* buf, UInt32* actual);
    static SInt64 size(void* self);
    OSStatus open(AudioFileID* file) { return AudioFileOpenWithCallbacks(this, read, nullptr, size, nullptr, 0, file); }
};

// The program's client format for an encoded format.
AudioStreamBasicDescription clientFormatFor(const AudioStreamBasicDescription& encoded);

struct Decoded {
    OSStatus status = 0;
    AudioFileTypeID type = 0;
    AudioStreamBasicDescription format{};  // format-list item 0
    AudioStreamBasicDescription client{};
    std::vector<uint8_t> samples;          // client frames
    size_t frames() const { return client.mBytesPerFrame ? samples.size() / client.mBytesPerFrame : 0; }
};

// Opens, sets the client format and reads to the end in reads of `chunk` frames; stops at the
// first failing status (kept in status). maxFrames bounds what is read.
Decoded decodeAll(MemoryFile& file, UInt32 chunk = 4096, size_t maxFrames = SIZE_MAX);

// ffmpeg's own decoding of a file as interleaved float or 32-bit integers.
std::vector<float> ffmpegFloat(const std::string& path);
std::vector<int32_t> ffmpegInt32(const std::string& path);

} // namespace filetest

/*
 * Makes audio fixtures by running ffmpeg through the shell, serves file bytes from memory to the
 * AudioFile callbacks, and decodes them either through the toolbox or through ffmpeg so that tests
 * can compare the two. In decodeAll, the first format-list item selects a client format, and
 * ExtAudioFile then fills a buffer piece by piece until the end, an error or the frame limit.
 * Every ffmpeg step reports failure as false or as an empty vector.
 */
#include "FileFixtures.h"
#include "platform/toolbox/api/CoreFoundation.h"
#include "tests/platform/toolbox/ToolboxTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace filetest {

bool makeWithFfmpeg(const std::string& path, const std::string& args)
{
    // Failures are remembered as well as successes. The key is the path alone, so a second call
    // with other arguments for the same path gets the first result and runs nothing.
    static std::map<std::string, bool> made;
    if (auto it = made.find(path); it != made.end())
        return it->second;
    if (!toolboxtest::haveFfmpeg())
        return made[path] = false;
    // The arguments reach the shell unquoted so that they can hold several options, and callers
    // quote their own file names. The path sits in single quotes and so must not contain one.
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y " + args + " '" + path + "'";
    return made[path] = std::system(cmd.c_str()) == 0;
}

std::string sourceWav()
{
    const std::string path = toolboxtest::tempPath("source.wav");
    // The result is not passed on: the path comes back even when ffmpeg is missing.
    makeWithFfmpeg(path, "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.3*sin(2*PI*660*t):s=44100:d=1\" "
                         "-c:a pcm_s16le");
    return path;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

OSStatus MemoryFile::read(void* self, SInt64 pos, UInt32 count, void* buf, UInt32* actual)
{
    auto* f = static_cast<MemoryFile*>(self);
    if (f->failReads)
        return kAudio_FileIOError;
    *actual = 0;
    // A position equal to the size is a successful read of zero bytes; only positions beyond it
    // fail.
    if (pos < 0 || size_t(pos) > f->bytes.size())
        return kAudio_FileIOError;
    // Reads are cut at the end: 100 bytes, position 90 and count 20 give 10.
    const size_t n = std::min<size_t>(count, f->bytes.size() - size_t(pos));
    std::memcpy(buf, f->bytes.data() + pos, n);
    *actual = UInt32(n);
    return 0;
}

SInt64 MemoryFile::size(void* self) { return SInt64(static_cast<MemoryFile*>(self)->bytes.size()); }

AudioStreamBasicDescription clientFormatFor(const AudioStreamBasicDescription& in)
{
    AudioStreamBasicDescription out{in.mSampleRate, kAudioFormatLinearPCM, 0, 0, 1, 0, in.mChannelsPerFrame, 32, 0};
    UInt32 container = 32;
    if (in.mFormatID == kAudioFormatAppleLossless) {
        static const UInt32 bits[] = {16, 20, 24, 32};
        // ALAC flags 1 to 4 select the source depth, so 3 gives index 2, 24 bits. The mask keeps
        // other values inside the table: 0 wraps round to index 3.
        out.mBitsPerChannel = bits[(in.mFormatFlags - 1) & 3];
        // 12 is signed integer plus packed; 20 is signed integer plus aligned high, for samples
        // narrower than their 32-bit container.
        out.mFormatFlags = out.mBitsPerChannel == 32 ? 12 : 20;
    } else if (in.mFormatID == kAudioFormatLinearPCM && !(in.mFormatFlags & kAudioFormatFlagIsFloat)) {
        out.mBitsPerChannel = in.mBitsPerChannel;
        out.mFormatFlags = in.mBitsPerChannel == 32 ? 12 : 20;
    } else if (in.mFormatID == kAudioFormatLinearPCM) {
        // Floats keep their container width: 16 bytes per stereo frame gives 16 / 2 * 8 = 64 bits.
        container = in.mBytesPerFrame / in.mChannelsPerFrame * 8;
        out.mBitsPerChannel = in.mBitsPerChannel;
        out.mFormatFlags = in.mBitsPerChannel == container ? 9 : 17;
    } else {
        out.mFormatFlags = 9;
    }
    out.mBytesPerFrame = out.mBytesPerPacket = container / 8 * in.mChannelsPerFrame;
    return out;
}

Decoded decodeAll(MemoryFile& file, UInt32 chunk, size_t maxFrames)
{
    Decoded d;
    AudioFileID af = nullptr;
    if ((d.status = file.open(&af)) != 0)
        return d;
    UInt32 size = sizeof d.type;
    AudioFileGetProperty(af, kAudioFilePropertyFileFormat, &size, &d.type);
    UInt32 listSize = 0;
    AudioFileGetPropertyInfo(af, kAudioFilePropertyFormatList, &listSize, nullptr);
    // The extra item keeps list[0] valid, and zeroed, when the list size comes back as 0.
    std::vector<AudioFormatListItem> list(listSize / sizeof(AudioFormatListItem) + 1);
    AudioFileGetProperty(af, kAudioFilePropertyFormatList, &listSize, list.data());
    d.format = list[0].mASBD;
    d.client = clientFormatFor(d.format);
    CFDictionaryRef dict = nullptr;
    size = sizeof dict;
    if (AudioFileGetProperty(af, kAudioFilePropertyInfoDictionary, &size, &dict) == 0)
        CFRelease(dict);
    ExtAudioFileRef ext = nullptr;
    if ((d.status = ExtAudioFileWrapAudioFileID(af, false, &ext)) == 0 &&
        (d.status = ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof d.client,
                                            &d.client)) == 0) {
        std::vector<uint8_t> buf(size_t(chunk) * d.client.mBytesPerFrame);
        // The limit is tested before each read, so the last read may pass it by up to chunk - 1
        // frames.
        while (d.frames() < maxFrames) {
            // The read overwrites n with the frames delivered, so it is set again on each pass.
            UInt32 n = chunk;
            AudioBufferList abl{1, {{d.client.mChannelsPerFrame, UInt32(buf.size()), buf.data()}}};
            if ((d.status = ExtAudioFileRead(ext, &n, &abl)) != 0 || n == 0)
                break;
            d.samples.insert(d.samples.end(), buf.begin(), buf.begin() + n * d.client.mBytesPerFrame);
        }
    }
    // The wrapper keeps the file alive: closing the file first must be safe.
    AudioFileClose(af);
    if (ext)
        ExtAudioFileDispose(ext);
    return d;
}

namespace {
template <class T>
std::vector<T> ffmpegDecode(const std::string& path, const char* format)
{
    const std::string out = path + "." + format;
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + path + "' -f " + format + " '" + out + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::vector<uint8_t> bytes = readFile(out);
    // Division drops an incomplete last sample: 10 bytes make two floats.
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}
} // namespace

std::vector<float> ffmpegFloat(const std::string& path) { return ffmpegDecode<float>(path, "f32le"); }
std::vector<int32_t> ffmpegInt32(const std::string& path) { return ffmpegDecode<int32_t>(path, "s32le"); }

} // namespace filetest

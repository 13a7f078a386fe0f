#include "tests/platform/toolbox/ToolboxTestSupport.h"

#include "platform/toolbox/api/CoreFoundation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace toolboxtest {

void registerHighEfficiencyEncoder()
{
    static bool done = [] {
        AudioComponentDescription d{kAudioEncoderComponentType, kAudioFormatMPEG4AAC_HE, 0, 0, 0};
        AudioComponentRegister(&d, __CFStringMakeConstantString("MPEG4 High Efficiency AAC Encoder"), 0,
                               ACMP4AACHighEfficiencyEncoderFactory);
        return true;
    }();
    (void)done;
}

AudioStreamBasicDescription floatFormat(double rate, UInt32 channels)
{
    return {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4 * channels, 1,
            4 * channels, channels, 32, 0};
}

AudioStreamBasicDescription aacFormat(AudioFormatID format, double rate, UInt32 channels)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = format;
    d.mFramesPerPacket = format == kAudioFormatMPEG4AAC ? 1024 : 2048;
    d.mChannelsPerFrame = channels;
    return d;
}

namespace {

struct Feed {
    const std::vector<float>* samples;
    UInt32 channels;
    size_t position = 0;  // frames
};

OSStatus feedProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list, AudioStreamPacketDescription**,
                  void* user)
{
    auto* f = static_cast<Feed*>(user);
    const size_t frames = f->samples->size() / f->channels;
    const size_t n = std::min<size_t>(*ioPackets, frames - f->position);
    list->mBuffers[0].mData = n ? const_cast<float*>(f->samples->data() + f->position * f->channels) : nullptr;
    list->mBuffers[0].mDataByteSize = UInt32(n * f->channels * sizeof(float));
    f->position += n;
    *ioPackets = UInt32(n);
    return 0;
}

} // namespace

EncodeResult encode(AudioFormatID format, double rate, UInt32 channels, const std::vector<float>& samples,
                    const std::function<void(AudioConverterRef)>& configure)
{
    EncodeResult r;
    AudioStreamBasicDescription in = floatFormat(rate, channels);
    AudioStreamBasicDescription out = aacFormat(format, rate, channels);
    AudioConverterRef converter = nullptr;
    r.status = AudioConverterNew(&in, &out, &converter);
    if (r.status)
        return r;
    if (configure)
        configure(converter);
    UInt32 size = sizeof r.output;
    AudioConverterGetProperty(converter, kAudioConverterCurrentOutputStreamDescription, &size, &r.output);
    size = sizeof r.maxPacketSize;
    AudioConverterGetProperty(converter, kAudioConverterPropertyMaximumOutputPacketSize, &size, &r.maxPacketSize);
    Boolean writable;
    size = 0;
    if ((r.status = AudioConverterGetPropertyInfo(converter, kAudioConverterCompressionMagicCookie, &size, &writable)))
        return AudioConverterDispose(converter), r;
    r.cookie.resize(size);
    AudioConverterGetProperty(converter, kAudioConverterCompressionMagicCookie, &size, r.cookie.data());
    // The AudioSpecificConfig: the DecSpecificInfo at the fixed place of our cookies.
    if (r.cookie.size() > 31 && r.cookie.size() >= 31u + r.cookie[30])
        r.asc.assign(r.cookie.begin() + 31, r.cookie.begin() + 31 + r.cookie[30]);

    Feed feed{&samples, channels};
    std::vector<uint8_t> buffer(2 * r.maxPacketSize);
    for (;;) {
        AudioBufferList list{1, {{channels, UInt32(buffer.size()), buffer.data()}}};
        AudioStreamPacketDescription desc{-1, 99, 0};
        UInt32 packets = 1;
        r.status = AudioConverterFillComplexBuffer(converter, feedProc, &feed, &packets, &list, &desc);
        if (r.status || packets == 0)
            break;
        if (desc.mStartOffset != 0 || desc.mVariableFramesInPacket != 0 || desc.mDataByteSize == 0 ||
            desc.mDataByteSize != list.mBuffers[0].mDataByteSize)
            r.descriptionsValid = false;
        r.packets.emplace_back(buffer.begin(), buffer.begin() + desc.mDataByteSize);
    }
    size = sizeof r.prime;
    AudioConverterGetProperty(converter, kAudioConverterPrimeInfo, &size, &r.prime);
    AudioConverterDispose(converter);
    return r;
}

std::vector<uint8_t> toAdts(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& asc)
{
    const unsigned sfi = ((asc[0] & 7) << 1) | (asc[1] >> 7);
    const unsigned chcfg = (asc[1] >> 3) & 15;
    std::vector<uint8_t> out;
    for (const auto& p : packets) {
        const unsigned len = unsigned(p.size()) + 7;
        uint8_t h[7] = {0xFF, 0xF1, uint8_t((1 << 6) | (sfi << 2) | (chcfg >> 2)),
                        uint8_t(((chcfg & 3) << 6) | (len >> 11)), uint8_t(len >> 3), uint8_t(((len & 7) << 5) | 0x1F),
                        0xFC};
        out.insert(out.end(), h, h + 7);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

bool haveFfmpeg()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0 && std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

static std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

Decoded decodeWithFfmpeg(const std::string& path)
{
    Decoded d;
    std::string info = run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels "
                           "-of default=noprint_wrappers=1 '" + path + "'");
    if (std::sscanf(info.c_str(), "sample_rate=%d\nchannels=%d", &d.rate, &d.channels) != 2)
        return d;
    std::string pcm = run("ffmpeg -v error -i '" + path + "' -f f32le -acodec pcm_f32le -");
    d.samples.resize(pcm.size() / 4);
    std::memcpy(d.samples.data(), pcm.data(), d.samples.size() * 4);
    d.ok = true;
    return d;
}

std::string tempPath(const std::string& name)
{
    static std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/lorv-toolbox-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        const char* made = mkdtemp(buf.data());
        return std::string(made ? made : "/tmp");
    }();
    return dir + "/" + name;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::vector<float> noise(size_t samples, float amplitude, uint32_t seed)
{
    std::vector<float> out(samples);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& s : out) {
        x = x * 1664525u + 1013904223u;
        s = amplitude * (float(x >> 8) / float(1 << 23) - 1.0f);
    }
    return out;
}

} // namespace toolboxtest

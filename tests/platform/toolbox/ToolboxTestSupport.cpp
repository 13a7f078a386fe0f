/*
 * Runs float samples from memory through an AudioConverter and prepares the result for a check by
 * a second decoder. encode() opens the converter, reads its properties and pulls packets, while
 * feedProc hands it slices of the caller's samples and keeps its place in a Feed. toAdts() frames
 * those packets with headers worked out from the config bytes that encode() cut from the cookie;
 * once written to disk, the stream can be read back by decodeWithFfmpeg() through child processes.
 * The high-efficiency encoder has to be registered before encode() is asked for it, or opening the
 * converter fails and encode() returns that status with no packets.
 */
#include "tests/platform/toolbox/ToolboxTestSupport.h"

#include "platform/toolbox/api/CoreFoundation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace toolboxtest {

void registerHighEfficiencyEncoder()
{
    // The initializer of a local static runs once, on the first call, so later calls do not
    // register a second entry.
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
    // PCM has one frame per packet, so bytes per packet equal bytes per frame: 8 for stereo.
    return {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4 * channels, 1,
            4 * channels, channels, 32, 0};
}

AudioStreamBasicDescription aacFormat(AudioFormatID format, double rate, UInt32 channels)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = format;
    // Low-complexity AAC codes 1024 frames per packet; the high-efficiency format covers 2048 at
    // the output rate. The byte counts stay zero because packet sizes vary.
    d.mFramesPerPacket = format == kAudioFormatMPEG4AAC ? 1024 : 2048;
    d.mChannelsPerFrame = channels;
    return d;
}

namespace {

struct Feed {
    // Borrowed: the vector must outlive the Feed and stay unchanged, since the converter is given
    // pointers straight into it.
    const std::vector<float>* samples;
    UInt32 channels;
    size_t position = 0;  // frames
};

OSStatus feedProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list, AudioStreamPacketDescription**,
                  void* user)
{
    auto* f = static_cast<Feed*>(user);
    const size_t frames = f->samples->size() / f->channels;
    // With 5000 frames in total and position 4096, a request for 1024 gets 904 and the next gets
    // 0. Position never passes the total, so the subtraction cannot wrap.
    const size_t n = std::min<size_t>(*ioPackets, frames - f->position);
    list->mBuffers[0].mData = n ? const_cast<float*>(f->samples->data() + f->position * f->channels) : nullptr;
    list->mBuffers[0].mDataByteSize = UInt32(n * f->channels * sizeof(float));
    f->position += n;
    *ioPackets = UInt32(n);
    // Zero packets with status 0 tells the converter that the input has ended; an error code would
    // abort the conversion instead.
    return 0;
}

} // namespace

EncodeResult encode(AudioFormatID format, double rate, UInt32 channels, const std::vector<float>& samples,
                    const std::function<void(AudioConverterRef)>& configure, UInt32 packetsPerCall)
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
    // Read after configure has run, since the settings made there can change the output format,
    // the packet size and the cookie.
    UInt32 size = sizeof r.output;
    AudioConverterGetProperty(converter, kAudioConverterCurrentOutputStreamDescription, &size, &r.output);
    size = sizeof r.maxPacketSize;
    AudioConverterGetProperty(converter, kAudioConverterPropertyMaximumOutputPacketSize, &size, &r.maxPacketSize);
    Boolean writable;
    size = 0;
    // The first call gives the cookie's size, the second its bytes. On failure the comma
    // expression disposes of the converter before the result is returned.
    if ((r.status = AudioConverterGetPropertyInfo(converter, kAudioConverterCompressionMagicCookie, &size, &writable)))
        return AudioConverterDispose(converter), r;
    r.cookie.resize(size);
    AudioConverterGetProperty(converter, kAudioConverterCompressionMagicCookie, &size, r.cookie.data());
    // The AudioSpecificConfig: the DecSpecificInfo at the fixed place of our cookies.
    if (r.cookie.size() > 31 && r.cookie.size() >= 31u + r.cookie[30])
        r.asc.assign(r.cookie.begin() + 31, r.cookie.begin() + 31 + r.cookie[30]);

    Feed feed{&samples, channels};
    std::vector<uint8_t> buffer(2 * packetsPerCall * r.maxPacketSize);
    std::vector<AudioStreamPacketDescription> descs(packetsPerCall);
    for (;;) {
        AudioBufferList list{1, {{channels, UInt32(buffer.size()), buffer.data()}}};
        // Filled before each call with values no valid packet has, so a description the converter
        // leaves untouched is caught by the check below.
        for (auto& d : descs)
            d = {-1, 99, 0};
        UInt32 packets = packetsPerCall;
        r.status = AudioConverterFillComplexBuffer(converter, feedProc, &feed, &packets, &list, descs.data());
        if (r.status || packets == 0)
            break;
        // Packets must lie end to end: sizes 300 and 280 need offsets 0 and 300, and the buffer
        // must then report 580 bytes.
        SInt64 offset = 0;
        for (UInt32 i = 0; i < packets; ++i) {
            const AudioStreamPacketDescription& d = descs[i];
            if (d.mStartOffset != offset || d.mVariableFramesInPacket != 0 || d.mDataByteSize == 0)
                r.descriptionsValid = false;
            // Copied out, because the next call overwrites the buffer.
            r.packets.emplace_back(buffer.begin() + d.mStartOffset, buffer.begin() + d.mStartOffset + d.mDataByteSize);
            offset += d.mDataByteSize;
        }
        if (UInt32(offset) != list.mBuffers[0].mDataByteSize)
            r.descriptionsValid = false;
        if (packets < packetsPerCall && packetsPerCall > 1) {
            // Fewer than asked only at the end: the next call gives nothing.
            UInt32 more = packetsPerCall;
            AudioBufferList again{1, {{channels, UInt32(buffer.size()), buffer.data()}}};
            if (AudioConverterFillComplexBuffer(converter, feedProc, &feed, &more, &again, descs.data()) || more)
                r.descriptionsValid = false;
            break;
        }
    }
    // Asked for after the last packet, because the padding at the end depends on how much input
    // there was.
    size = sizeof r.prime;
    AudioConverterGetProperty(converter, kAudioConverterPrimeInfo, &size, &r.prime);
    AudioConverterDispose(converter);
    return r;
}

namespace {

// Reads bits from the top of each byte down: from 0x12, get(5) gives 2. Past the end it yields
// zeros and does not touch memory outside the vector.
struct BitReader {
    const std::vector<uint8_t>& bytes;
    size_t bit = 0;
    unsigned get(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++bit)
            v = (v << 1) | ((bit / 8 < bytes.size() ? bytes[bit / 8] >> (7 - bit % 8) : 0) & 1);
        return v;
    }
};

// The counterpart of BitReader. A zero byte is appended at each byte boundary and bits are ORed
// into it from the top; bits of v above the lowest n are ignored.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t bit = 0;
    void put(unsigned v, int n)
    {
        for (int i = n - 1; i >= 0; --i, ++bit) {
            if (bit % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t(((v >> i) & 1) << (7 - bit % 8));
        }
    }
};

// A program config element of the configuration (channel configuration 0) as an element that
// leads each raw data block: ID_PCE, the fields copied, byte alignment, no comment.
std::vector<uint8_t> pcePrefix(const std::vector<uint8_t>& asc)
{
    // The program config starts at bit 16, after 5 bits of object type, 4 of frequency index, 4 of
    // channel configuration and 3 flag bits. This holds for configurations without escape values
    // in those fields.
    BitReader r{asc, 16};
    BitWriter w;
    w.put(5, 3);
    auto copy = [&](int n) {
        unsigned v = r.get(n);
        w.put(v, n);
        return v;
    };
    copy(4), copy(2), copy(4);
    // The initializers run from left to right, which matches the order of the counts in the bit
    // stream; reordering them would mix the counts up.
    const unsigned front = copy(4), side = copy(4), back = copy(4), lfe = copy(2), assoc = copy(3), cc = copy(4);
    // Three optional mixdown entries, each a presence bit followed by its value if the bit is set.
    for (int mix : {4, 4, 3})
        if (copy(1))
            copy(mix);
    // Front, side and back entries have a pair flag and a 4-bit tag; LFE and associated data
    // entries have the tag alone.
    for (unsigned i = 0; i < front + side + back; ++i)
        copy(5);
    for (unsigned i = 0; i < lfe + assoc; ++i)
        copy(4);
    for (unsigned i = 0; i < cc; ++i)
        copy(5);
    // Pads to a whole byte, so the packet can follow without shifting its bits. One front element
    // and no mixdowns make 42 bits, so 6 are added.
    if (w.bit % 8)
        w.put(0, int(8 - w.bit % 8));
    w.put(0, 8);
    return w.bytes;
}

} // namespace

std::vector<uint8_t> toAdts(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint8_t>& asc)
{
    // The index straddles two bytes. For 0x12 0x10 it is (2 << 1) | 0 = 4, which means 44100 Hz,
    // and the channel configuration is 2. asc must hold at least two bytes.
    const unsigned sfi = ((asc[0] & 7) << 1) | (asc[1] >> 7);
    const unsigned chcfg = (asc[1] >> 3) & 15;
    const std::vector<uint8_t> prefix = chcfg == 0 ? pcePrefix(asc) : std::vector<uint8_t>();
    std::vector<uint8_t> out;
    for (const auto& p : packets) {
        // The length field counts the 7 header bytes and the prefix too, and has 13 bits, so a
        // frame can be 8191 bytes at most.
        const unsigned len = unsigned(p.size() + prefix.size()) + 7;
        // 0xF1 says that no checksum follows, which is why the header has 7 bytes. The length is
        // spread over three bytes: 300 becomes 0, 37 and 4 in the top three bits of the sixth.
        uint8_t h[7] = {0xFF, 0xF1, uint8_t((1 << 6) | (sfi << 2) | (chcfg >> 2)),
                        uint8_t(((chcfg & 3) << 6) | (len >> 11)), uint8_t(len >> 3), uint8_t(((len & 7) << 5) | 0x1F),
                        0xFC};
        out.insert(out.end(), h, h + 7);
        out.insert(out.end(), prefix.begin(), prefix.end());
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

bool haveFfmpeg()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0 && std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

// Returns what the command writes to standard output, binary zeros included, or an empty string if
// it cannot be started.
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
    // Both fields must be parsed; otherwise ok stays false and no decode is tried.
    if (std::sscanf(info.c_str(), "sample_rate=%d\nchannels=%d", &d.rate, &d.channels) != 2)
        return d;
    std::string pcm = run("ffmpeg -v error -i '" + path + "' -f f32le -acodec pcm_f32le -");
    // Four bytes per sample; an incomplete sample at the end is dropped.
    d.samples.resize(pcm.size() / 4);
    std::memcpy(d.samples.data(), pcm.data(), d.samples.size() * 4);
    d.ok = true;
    return d;
}

std::string tempPath(const std::string& name)
{
    // One directory per process, made on first use. mkdtemp writes the final name into pattern
    // itself, so pattern is what gets returned; if that fails, the plain temporary directory
    // serves.
    static std::string dir = [] {
        const std::string base = std::filesystem::temp_directory_path().string();
        std::string pattern = base + "/lorv-toolbox-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        return made ? pattern : base;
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
        // The top 24 bits fit a float exactly. Divided by 2^23 they run from 0 to just under 2, so
        // after the subtraction 0 gives -amplitude and 0x800000 gives 0.
        s = amplitude * (float(x >> 8) / float(1 << 23) - 1.0f);
    }
    return out;
}

} // namespace toolboxtest

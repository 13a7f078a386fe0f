// Encodes a 16-bit WAV file to ADTS through the toolbox library, the way the program drives it
// (float input, one packet per call), streaming in 4096-frame blocks. For scripts/bench-toolbox-aac.
#include "platform/toolbox/api/AudioToolbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts a WAV file to an ADTS stream by letting the converter pull its input. The file is
// opened and positioned at its sample data, and each request for a packet makes the converter call
// back for PCM, which is read, scaled to float and counted off against the bytes left. Each packet
// that comes out is written behind a 7-byte ADTS header built from the rate and channel fields of
// the encoder's cookie. At the end the peak memory use is printed where the system reports it.
struct Wav {
    FILE* file = nullptr;
    UInt32 rate = 0, channels = 0;
    uint64_t remaining = 0;  // bytes of sample data left
};

// The top byte is widened to unsigned first, because shifting a value of 128 or more by 24 would
// overflow a signed int. The bytes 44 AC 00 00 give 44100.
UInt32 le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | UInt32(p[3]) << 24; }

// Walks the RIFF chunks and stops with the file positioned at the first sample byte, where the
// feed callback continues. The format chunk has to come before the data chunk, since a channel
// count still at zero there makes the open fail.
bool openWav(const char* path, Wav* w)
{
    w->file = std::fopen(path, "rb");
    unsigned char h[12];
    if (!w->file || std::fread(h, 1, 12, w->file) != 12 || std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVE", 4))
        return false;
    for (;;) {
        unsigned char c[8];
        if (std::fread(c, 1, 8, w->file) != 8)
            return false;
        UInt32 size = le32(c + 4);
        if (!std::memcmp(c, "fmt ", 4)) {
            // The whole chunk is read, including any extension past the 16 basic bytes, so that
            // the next read starts behind it.
            std::vector<unsigned char> f(size);
            if (size < 16 || std::fread(f.data(), 1, size, w->file) != size)
                return false;
            w->channels = f[2] | f[3] << 8;
            w->rate = le32(&f[4]);
            if ((f[14] | f[15] << 8) != 16)
                return false;
        } else if (!std::memcmp(c, "data", 4)) {
            w->remaining = size;
            return w->channels > 0;
        } else {
            // RIFF pads chunks to an even length: a chunk of 5 bytes is skipped as 6.
            std::fseek(w->file, size + (size & 1), SEEK_CUR);
        }
    }
}

// Holds the sample buffers outside the callback, so the pointer handed to the converter stays
// valid after the callback returns.
struct Feed {
    Wav* wav;
    std::vector<int16_t> pcm;
    std::vector<float> samples;
};

// Input callback of the converter. For PCM one packet is one frame, so the request is counted in
// frames.
OSStatus feed(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list, AudioStreamPacketDescription**, void* user)
{
    auto* f = static_cast<Feed*>(user);
    const UInt32 ch = f->wav->channels;
    // Limited by the request, by the buffers' 4096 frames and by the data chunk, so chunks behind
    // the samples are not read as sound. With 1000 bytes left in stereo, at most 250 frames are
    // taken.
    size_t frames = std::min<uint64_t>(std::min<UInt32>(*ioPackets, 4096), f->wav->remaining / (2 * ch));
    frames = std::fread(f->pcm.data(), 2 * ch, frames, f->wav->file);
    f->wav->remaining -= frames * 2 * ch;
    // Maps the 16-bit range to floats from -1.0 up to just under 1.0.
    for (size_t i = 0; i < frames * ch; ++i)
        f->samples[i] = f->pcm[i] * (1.0f / 32768);
    list->mBuffers[0].mData = frames ? f->samples.data() : nullptr;
    list->mBuffers[0].mDataByteSize = UInt32(frames * ch * 4);
    *ioPackets = UInt32(frames);
    // The end of input is signalled by a count of zero with a success status, not by an error.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s in.wav out.aac bitrate [he]\n", argv[0]);
        return 1;
    }
    const bool he = argc > 4 && std::string(argv[4]) == "he";
    // The HE encoder is registered before the converter is created, as the creation call below
    // already asks for that format.
    if (he) {
        AudioComponentDescription d{kAudioEncoderComponentType, kAudioFormatMPEG4AAC_HE, 0, 0, 0};
        AudioComponentRegister(&d, nullptr, 0, ACMP4AACHighEfficiencyEncoderFactory);
    }
    Wav wav;
    if (!openWav(argv[1], &wav)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // Format flags 9 are float (1) plus packed (8), matching the 4-byte samples the callback
    // delivers.
    AudioStreamBasicDescription in{double(wav.rate), kAudioFormatLinearPCM, 9, 4 * wav.channels, 1, 4 * wav.channels,
                                   wav.channels, 32, 0};
    AudioStreamBasicDescription out{};
    out.mSampleRate = wav.rate;
    out.mFormatID = he ? kAudioFormatMPEG4AAC_HE : kAudioFormatMPEG4AAC;
    out.mChannelsPerFrame = wav.channels;
    AudioConverterRef c;
    if (AudioConverterNew(&in, &out, &c)) {
        std::fprintf(stderr, "format not supported\n");
        return 1;
    }
    UInt32 mode = kAudioCodecBitRateControlMode_Constant, quality = 96, rate = UInt32(std::atoi(argv[3]));
    AudioConverterSetProperty(c, kAudioCodecPropertyBitRateControlMode, 4, &mode);
    AudioConverterSetProperty(c, kAudioConverterCodecQuality, 4, &quality);
    if (AudioConverterSetProperty(c, kAudioConverterEncodeBitRate, 4, &rate)) {
        std::fprintf(stderr, "bit rate refused\n");
        return 1;
    }
    UInt32 size = 0;
    Boolean writable;
    AudioConverterGetPropertyInfo(c, kAudioConverterCompressionMagicCookie, &size, &writable);
    std::vector<unsigned char> cookie(size);
    AudioConverterGetProperty(c, kAudioConverterCompressionMagicCookie, &size, cookie.data());
    const unsigned char* asc = cookie.data() + 31;  // DecSpecificInfo body in our cookie layout
    // The configuration starts with 5 bits of object type, 4 of rate index and 4 of channel
    // configuration, so the index straddles two bytes. For 12 10 it is (2 << 1) | 0 = 4, and the
    // channel configuration is 2.
    const unsigned sfi = ((asc[0] & 7) << 1) | (asc[1] >> 7), chcfg = (asc[1] >> 3) & 15;
    UInt32 maxPacket = 0;
    size = 4;
    AudioConverterGetProperty(c, kAudioConverterPropertyMaximumOutputPacketSize, &size, &maxPacket);

    FILE* o = std::fopen(argv[2], "wb");
    Feed f{&wav, std::vector<int16_t>(4096 * wav.channels), std::vector<float>(4096 * wav.channels)};
    std::vector<unsigned char> buffer(2 * maxPacket);
    for (;;) {
        AudioBufferList list{1, {{wav.channels, UInt32(buffer.size()), buffer.data()}}};
        AudioStreamPacketDescription desc;
        UInt32 packets = 1;
        if (AudioConverterFillComplexBuffer(c, feed, &f, &packets, &list, &desc) || packets == 0)
            break;
        // The ADTS length field counts the header as well as the payload.
        const unsigned len = desc.mDataByteSize + 7;
        // The 13-bit length is spread over three bytes: for 371 the top two bits are 0, the middle
        // byte is 46 and the low three bits are 3. The ones in the last two bytes fill the 11-bit
        // buffer fullness field, which marks a variable rate.
        unsigned char h[7] = {0xFF, 0xF1, (unsigned char)((1 << 6) | (sfi << 2) | (chcfg >> 2)),
                              (unsigned char)(((chcfg & 3) << 6) | (len >> 11)), (unsigned char)(len >> 3),
                              (unsigned char)(((len & 7) << 5) | 0x1F), 0xFC};
        std::fwrite(h, 1, 7, o);
        std::fwrite(buffer.data(), 1, desc.mDataByteSize, o);
    }
    std::fclose(o);
    AudioConverterDispose(c);
    // Peak memory of this program image (the high-water mark since exec), for the benchmark.
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (!std::strncmp(line, "VmHWM:", 6))
                std::printf("peak_rss_kb %ld\n", std::atol(line + 6));
        std::fclose(status);
    }
    return 0;
}

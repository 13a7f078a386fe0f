// Pieces every parser shares: the probe order, ID3v2 skipping, AAC format lists.
#include "platform/toolbox/files/AudioFileModel.h"
#include "platform/toolbox/files/FrameSync.h"

namespace toolbox::files {

OSStatus parseAudioFile(const ByteReader& in, AudioFileModel* model)
{
    for (auto parse : {parseCaf, parseAiff, parseAdts, parseMpegAudio}) {
        *model = AudioFileModel{};
        OSStatus status = parse(in, model);
        if (status != kAudioFileUnsupportedFileTypeError)
            return status;
    }
    return kAudioFileUnsupportedFileTypeError;
}

SInt64 skipId3v2(const ByteReader& in, SInt64 pos)
{
    // Several tags may follow each other; each has a syncsafe size and maybe a footer.
    for (int tags = 0; tags < 16; ++tags) {
        uint8_t h[10];
        if (in.readAt(pos, h, sizeof h) != kAudio_NoError)
            break;
        if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF ||
            ((h[6] | h[7] | h[8] | h[9]) & 0x80))
            break;
        const SInt64 size = SInt64(h[6]) << 21 | SInt64(h[7]) << 14 | SInt64(h[8]) << 7 | h[9];
        pos += 10 + size + ((h[5] & 0x10) ? 10 : 0);
    }
    return pos;
}

namespace {

double sampleRateOf(BitCursor& b)
{
    static const double rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                   16000, 12000, 11025, 8000, 7350, 0, 0, 0};
    const uint32_t index = b.get(4);
    return index == 15 ? double(b.get(24)) : rates[index];
}

uint32_t objectTypeOf(BitCursor& b)
{
    uint32_t aot = b.get(5);
    return aot == 31 ? 32 + b.get(6) : aot;
}

} // namespace

std::vector<AudioFormatListItem> aacFormatList(const AudioStreamBasicDescription& core,
                                               const std::vector<uint8_t>& asc)
{
    bool sbr = false, ps = false;
    double outRate = 0;
    if (asc.size() >= 2) {
        BitCursor b(asc);
        uint32_t aot = objectTypeOf(b);
        sampleRateOf(b);
        const uint32_t chcfg = b.get(4);
        if (aot == 5 || aot == 29) {
            sbr = true;
            ps = aot == 29;
            outRate = sampleRateOf(b);
            aot = objectTypeOf(b);
        } else if (aot == 2 && chcfg != 0) {
            // GASpecificConfig without a program config element: 3 bits, then a sync extension.
            b.get(3);
            while (b.left() >= 16) {
                if (b.get(11) != 0x2B7) 
                    break;
                if (objectTypeOf(b) != 5)
                    break;
                sbr = b.get(1) != 0;
                if (!sbr)
                    break;
                outRate = sampleRateOf(b);
                if (b.left() >= 12 && b.get(11) == 0x548)
                    ps = b.get(1) != 0;
                break;
            }
        }
    }
    return aacFormatItems(core, sbr, ps, outRate);
}

std::vector<AudioFormatListItem> aacFormatItems(const AudioStreamBasicDescription& core, bool sbr, bool ps,
                                                double outRate)
{
    std::vector<AudioFormatListItem> items;
    auto item = [&](AudioFormatID id, double rate, UInt32 fpp, UInt32 channels) {
        AudioFormatListItem it{};
        it.mASBD.mSampleRate = rate;
        it.mASBD.mFormatID = id;
        it.mASBD.mFramesPerPacket = fpp;
        it.mASBD.mChannelsPerFrame = channels;
        items.push_back(it);
    };
    if (sbr) {
        const double rate = outRate > 0 ? outRate : core.mSampleRate * 2;
        if (ps)
            item(kAudioFormatMPEG4AAC_HE_V2, rate, core.mFramesPerPacket * 2, 2);
        item(kAudioFormatMPEG4AAC_HE, rate, core.mFramesPerPacket * 2, core.mChannelsPerFrame);
    }
    item(kAudioFormatMPEG4AAC, core.mSampleRate, core.mFramesPerPacket, core.mChannelsPerFrame);
    return items;
}

} // namespace toolbox::files

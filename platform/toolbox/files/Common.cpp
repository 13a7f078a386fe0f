// Pieces every parser shares: the probe order, ID3v2 skipping.
#include "platform/toolbox/files/AudioFileModel.h"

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

} // namespace toolbox::files

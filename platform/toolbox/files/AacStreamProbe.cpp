#include "platform/toolbox/files/AacStreamProbe.h"

#include <fdk-aac/aacdecoder_lib.h>

#include <memory>

namespace toolbox::files {

AacStreamKind probeAacStream(const ByteReader& in, const AudioFileModel& model, const std::vector<uint8_t>& asc)
{
    AacStreamKind kind;
    std::unique_ptr<AAC_DECODER_INSTANCE, void (*)(HANDLE_AACDECODER)> decoder(aacDecoder_Open(TT_MP4_RAW, 1),
                                                                              aacDecoder_Close);
    if (!decoder)
        return kind;
    std::vector<uint8_t> config(asc);
    UCHAR* conf[] = {config.data()};
    const UINT confSize[] = {UINT(config.size())};
    if (aacDecoder_ConfigRaw(decoder.get(), conf, confSize) != AAC_DEC_OK)
        return kind;
    std::vector<INT_PCM> pcm(2048 * 8 * 2);
    std::vector<uint8_t> packet;
    // SBR shows in the first frame that carries it, parametric stereo in the first that carries
    // its header, which may come a frame or two later: a few frames are enough.
    for (UInt64 i = 0; i < std::min<UInt64>(model.packetCount(), 8); ++i) {
        const PacketEntry e = model.packet(i);
        if (in.readVector(e.offset, e.bytes, &packet) != kAudio_NoError)
            break;
        UCHAR* buf[] = {packet.data()};
        const UINT size[] = {UINT(packet.size())};
        UINT valid = size[0];
        if (aacDecoder_Fill(decoder.get(), buf, size, &valid) != AAC_DEC_OK)
            break;
        if (aacDecoder_DecodeFrame(decoder.get(), pcm.data(), INT(pcm.size()), 0) != AAC_DEC_OK)
            continue;
        const CStreamInfo* info = aacDecoder_GetStreamInfo(decoder.get());
        if (!info)
            break;
        if (info->extAot == AOT_SBR || info->extAot == AOT_PS || info->sampleRate == 2 * info->aacSampleRate) {
            kind.sbr = true;
            kind.outputRate = info->sampleRate;
        }
        // Implicit parametric stereo shows only in the flags; extAot stays unset.
        if (info->extAot == AOT_PS || (info->flags & AC_PS_PRESENT)) {
            kind.ps = true;
            break;
        }
        // Only a mono core can carry parametric stereo.
        if (kind.sbr && info->aacNumChannels != 1)
            break;
    }
    return kind;
}

} // namespace toolbox::files

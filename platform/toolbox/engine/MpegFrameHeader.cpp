/*
 * Decodes the header's bit fields, rejects reserved values, and derives the frame's duration and
 * byte length from tables. On false the output may be untouched, so callers must not use it.
 */
#include "platform/toolbox/engine/MpegFrameHeader.h"

namespace toolbox {

bool parseMpegFrameHeader(const uint8_t* d, uint32_t size, MpegFrameHeader* h)
{
    // Indexed by MPEG-1 or later versions, then layer, then the header's bit-rate index.
    static const unsigned kKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const unsigned kRates[3] = {44100, 48000, 32000};
    if (!d || size < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0)
        return false;
    const unsigned v = (d[1] >> 3) & 3, l = (d[1] >> 1) & 3, b = d[2] >> 4, s = (d[2] >> 2) & 3;
    if (v == 1 || l == 0 || b == 0 || b == 15 || s == 3)
        return false;
    h->version = v == 3 ? 1 : v == 2 ? 2 : 25;
    h->layer = 4 - l;
    // MPEG-2 halves the MPEG-1 rate and 2.5 quarters it: 44100, 22050, 11025.
    h->sampleRate = kRates[s] >> (h->version == 1 ? 0 : h->version == 2 ? 1 : 2);
    h->channels = (d[3] >> 6) == 3 ? 1 : 2;
    h->bitRate = kKbps[h->version == 1 ? 0 : 1][h->layer - 1][b] * 1000;
    const unsigned padding = (d[2] >> 1) & 1;
    if (h->layer == 1) {
        h->samples = 384;
        h->frameBytes = (12 * h->bitRate / h->sampleRate + padding) * 4;
    } else {
        // Layer III outside MPEG-1 has half the granules.
        const bool half = h->layer == 3 && h->version != 1;
        h->samples = half ? 576 : 1152;
        // MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 rounds down to 417, or
        // 418 with padding.
        h->frameBytes = (half ? 72 : 144) * h->bitRate / h->sampleRate + padding;
    }
    // The 0xFE mask drops the protection bit, which is not part of version, layer or rate.
    h->fixed = uint32_t(d[1] & 0xFE) << 8 | (d[2] & 0x0C);
    return h->frameBytes > 4;
}

} // namespace toolbox

// The two M4A outputs: MP4Sink writes an AAC track (mp4a with an elementary-stream descriptor)
// and signals gapless playback; ALACSink writes an Apple Lossless track (alac with its decoder
// configuration and optional channel layout). Each writeSamples call is one encoder packet.
#pragma once

#include "m4a/MP4SinkBase.h"

#include <vector>

class MP4Sink : public ISink, public MP4SinkBase {
public:
    // asc: the AudioSpecificConfig of the encoder. temp: see MP4SinkBase.
    MP4Sink(const std::wstring& path, const std::vector<uint8_t>& asc, bool temp);

    void writeSamples(const void* data, size_t nbytes, size_t nframes) override;

    // Bit 0: the iTunSMPB item; bit 1: an edit list with a roll sample group. The driver passes
    // its gapless option plus 1. Call before writeTags.
    void setGaplessMode(int mode) { m_gapless_mode = mode; }
    // Writes the gapless signalling, then chapters, items and artwork.
    void writeTags() override;

private:
    int m_gapless_mode = 1;
};

class ALACSink : public ISink, public MP4SinkBase {
public:
    // cookie: the encoder's magic cookie, the bare 24-byte configuration or one wrapped in
    // frma and alac boxes, optionally followed by a chan box.
    ALACSink(const std::wstring& path, const std::vector<uint8_t>& cookie, bool temp);

    // The packet lasts nframes frames: a short last packet gets a short duration.
    void writeSamples(const void* data, size_t nbytes, size_t nframes) override;
};

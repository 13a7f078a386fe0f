// Edit windows (edit list, iTunSMPB, first Nero chapter), decoding into the FIFO, and seeking
// with decoder preroll.
#include "input/MP4Source.h"

#include "core/StringUtils.h"
#include "mp4io/MP4Guard.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4property.h"
#include "mp4kit/mp4track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace mp4kit::impl;

namespace {

// trunc(v + 0.5) held inside int64; hostile tables give values far beyond any real file.
int64_t roundToInt64(double v)
{
    v = std::trunc(v + 0.5);
    if (!(v > -9.2e18))
        return v != v ? 0 : INT64_MIN;
    if (v > 9.2e18)
        return INT64_MAX;
    return int64_t(v);
}

int64_t scaleRounded(int64_t value, double ratio)
{
    double v = std::trunc(std::fma(double(value), ratio, 0.5));
    if (!(v < 9.2e18))
        return v != v ? 0 : INT64_MAX;
    if (v < -9.2e18)
        return INT64_MIN;
    return int64_t(v);
}

// One decode call never asks for more than this, whatever a sample's duration claims; the
// decoder keeps what it has left for the next call.
constexpr uint32_t kMaxFramesPerCall = 1u << 20;

} // namespace

void MP4Source::buildEditWindows()
{
    readEditList(false);
    if (m_edits.empty()) {
        auto it = m_tags.find("iTunSMPB");
        if (it != m_tags.end()) {
            unsigned int unused1, priming, unused2;
            unsigned long long total;
            if (std::sscanf(it->second.c_str(), "%x %x %x %llx", &unused1, &priming, &unused2, &total) == 4)
                m_edits.push_back({int64_t(priming), int64_t(std::min<unsigned long long>(total, INT64_MAX))});
        }
    }
    // An edit list in a movie time scale coarser than the media's (as most muxers write it)
    // still holds the exact priming in its media time; only its length may be a few frames off.
    if (m_edits.empty())
        readEditList(true);
    readChapters();
    finishEditWindows();
}

void MP4Source::readEditList(bool coarse)
{
    MP4Track* t = track();
    const uint32_t mediaScale = t->GetTimeScale();
    const uint32_t movieScale = m_mp4file.GetTimeScale();
    if (movieScale == 0 || (movieScale < mediaScale) != coarse)
        return;
    if (!m_mp4file.GetRootAtom()->FindAtom(trackPath("edts.elst").c_str()))
        return;
    const uint64_t count = m_mp4file.GetTrackIntegerProperty(m_track_id, "edts.elst.entryCount");
    const uint64_t mediaDuration = t->GetDurationWithFragments();
    const std::string trak = util::format("moov.trak[%u]", unsigned(m_mp4file.FindTrakAtomIndex(m_track_id)));
    auto entryValue = [&](uint64_t i, const char* name) {
        std::string path = util::format("%s.edts.elst.entries[%u].%s", trak.c_str(), unsigned(i), name);
        uint32_t index = 0;
        MP4IntegerProperty* p = m_mp4file.FindIntegerProperty(path.c_str(), &index);
        return p->GetValue(index);
    };
    for (uint64_t i = 0; i < count; i++) {
        const uint64_t mediaTime = entryValue(i, "mediaTime");
        const uint64_t segmentDuration = entryValue(i, "segmentDuration");
        // An empty edit (media time -1, in either width) plays no media: it has no window.
        if (mediaTime == 0xFFFFFFFFu || mediaTime == ~uint64_t(0))
            continue;
        double length = double(mediaScale) * double(segmentDuration) / double(movieScale);
        if (length == 0.0) {
            // A segment duration of 0 stands for the rest of the media.
            length = mediaTime < mediaDuration ? double(mediaDuration - mediaTime) : 0.0;
        }
        // No window reaches beyond the media it plays.
        length = std::min(length, mediaTime < mediaDuration ? double(mediaDuration - mediaTime) : 0.0);
        m_edits.push_back({int64_t(std::min<uint64_t>(mediaTime, INT64_MAX)), roundToInt64(length)});
    }
}

void MP4Source::finishEditWindows()
{
    MP4Track* t = track();
    const uint32_t mediaScale = t->GetTimeScale();
    if (m_edits.empty()) {
        uint64_t duration = t->GetDurationWithFragments();
        m_edits.push_back({0, int64_t(std::min<uint64_t>(duration, INT64_MAX))});
    }
    if (mediaScale != 0 && m_asbd.mSampleRate != double(mediaScale)) {
        m_rate_ratio = m_asbd.mSampleRate / mediaScale;
        for (EditWindow& w : m_edits) {
            w.start = scaleRounded(w.start, m_rate_ratio);
            w.length = scaleRounded(w.length, m_rate_ratio);
        }
    }
    // The decoder of HE-AAC at the output rate runs ahead by this many frames.
    const uint32_t id = m_iasbd.mFormatID;
    if ((id == fourcc("aach") || id == fourcc("aacp")) && m_rate_ratio == 1.0) {
        for (EditWindow& w : m_edits)
            w.start = w.start <= 962 ? 0 : w.start - 962;
    }
    // Windows never run backwards, and their total stays countable.
    int64_t total = 0;
    for (EditWindow& w : m_edits) {
        w.length = std::clamp<int64_t>(w.length, 0, INT64_MAX - total);
        total += w.length;
    }
}

uint64_t MP4Source::length()
{
    uint64_t total = 0;
    for (const EditWindow& w : m_edits)
        total += uint64_t(w.length);
    return total;
}

size_t MP4Source::windowAt(uint64_t pos, int64_t* offset) const
{
    uint64_t before = 0;
    for (size_t i = 0; i < m_edits.size(); i++) {
        const uint64_t end = before + uint64_t(m_edits[i].length);
        if (end > pos) {
            *offset = int64_t(pos - before);
            return i;
        }
        before = end;
    }
    *offset = int64_t(pos - (before - uint64_t(m_edits.back().length)));
    return m_edits.size();
}

uint32_t MP4Source::sampleFrames(uint32_t sampleId)
{
    uint64_t duration = 0;
    track()->GetSampleTimes(sampleId, nullptr, &duration);
    double frames = std::trunc(std::fma(double(duration), m_rate_ratio, 0.5));
    if (!(frames >= 1.0))
        return m_iasbd.mFramesPerPacket ? std::min(m_iasbd.mFramesPerPacket, kMaxFramesPerCall) : 1024;
    return frames > kMaxFramesPerCall ? kMaxFramesPerCall : uint32_t(frames);
}

bool MP4Source::feedPacket(std::vector<uint8_t>* packet)
{
    return util::guardMP4([&] {
        if (m_next_sample < sampleCount()) {
            track()->ReadSample(uint32_t(m_next_sample + 1), packet);
            m_next_sample++;
            return true;
        }
        packet->clear();
        return false;
    });
}

size_t MP4Source::readSamples(void* buffer, size_t nframes)
{
    return util::guardMP4([&] { return readDecoded(buffer, nframes); });
}

size_t MP4Source::readDecoded(void* buffer, size_t nframes)
{
    // A read before any seek still starts at the first window, not at the track's first frame.
    if (m_position == 0 && m_next_sample == 0 && m_decode_position == 0 && m_fifo.empty() &&
        m_edits.front().start > 0)
        seekInWindows(0);

    int64_t offset = 0;
    size_t i = windowAt(m_position, &offset);
    if (m_fifo.count() == 0) {
        if (m_position >= 1 && offset == 0)
            seekTo(int64_t(m_position));
        const uint32_t nsamples = sampleCount();
        // The decoder may have taken the last packet while it still holds frames of it: once
        // every packet is fed, reading goes on until the decoder gives nothing. Past the end of
        // the windows there is nothing to hand out.
        if (nsamples == 0 || m_position >= length()) {
            m_damage.flush();
            return 0;
        }
        const EditWindow& w = m_edits[std::min(i, m_edits.size() - 1)];
        const int64_t end = w.start + w.length;
        for (;;) {
            // Past the last sample the decoder may still hold frames: size the call by the last.
            const uint32_t frames = sampleFrames(uint32_t(std::min<uint64_t>(m_next_sample + 1, nsamples)));
            m_fifo.reserve(frames);
            const int64_t got = int64_t(m_decoder->decode(m_fifo.writePointer(), frames));
            // A decoder made anew counts from zero.
            const uint32_t damaged = m_decoder->damagedPackets();
            for (m_damaged_seen = std::min(m_damaged_seen, damaged); m_damaged_seen < damaged; ++m_damaged_seen)
                m_damage.noteDamage(m_position);
            m_decode_position += got;
            const int64_t keep = got - std::max<int64_t>(0, m_decode_position - end);
            if (keep > 0)
                m_fifo.advanceWrite(uint32_t(keep));
            if (m_fifo.count() == 0) {
                m_damage.flush();
                return 0;
            }
            if (m_skip_frames >= keep) {
                m_fifo.clear();
                m_skip_frames -= uint32_t(keep);
                continue;
            }
            int64_t accepted = keep;
            if (m_skip_frames > 0) {
                m_fifo.advanceRead(m_skip_frames);
                accepted -= m_skip_frames;
                m_skip_frames = 0;
            }
            m_position += uint64_t(accepted);
            break;
        }
    }
    const uint32_t k = uint32_t(std::min<size_t>(m_fifo.count(), nframes));
    std::memcpy(buffer, m_fifo.readPointer(), size_t(k) * m_asbd.mBytesPerFrame);
    m_fifo.advanceRead(k);
    return k;
}

void MP4Source::seekTo(int64_t frame)
{
    util::guardMP4([&] { seekInWindows(frame < 0 ? 0 : uint64_t(frame)); });
}

void MP4Source::seekInWindows(uint64_t pos)
{
    if (pos >= length()) {
        // Nothing is left to hand out, not even what an earlier read buffered.
        m_fifo.clear();
        m_position = length();
        m_next_sample = sampleCount();
        return;
    }
    m_fifo.clear();
    m_decoder->reset();
    m_position = pos;

    int64_t offset = 0;
    size_t i = windowAt(pos, &offset);
    const EditWindow& w = m_edits[std::min(i, m_edits.size() - 1)];
    const int64_t mediaPos = w.start + offset;
    MP4Track* t = track();
    const double when = std::trunc(double(mediaPos) / m_rate_ratio + 0.5);
    const uint64_t mediaTime = when > 0 ? (when < 1.8e19 ? uint64_t(when) : ~uint64_t(0)) : 0;
    const uint32_t sample = t->GetSampleIdFromTime(mediaTime, false);
    uint64_t sampleStart = 0;
    t->GetSampleTimes(sample, &sampleStart, nullptr);
    m_decode_position = scaleRounded(int64_t(std::min<uint64_t>(sampleStart, INT64_MAX)), m_rate_ratio);

    uint32_t preroll;
    const uint32_t id = m_iasbd.mFormatID;
    if (id == fourcc(".mp3"))
        preroll = 10;
    else if (id == fourcc("aach") || id == fourcc("aacp"))
        preroll = m_iasbd.mFramesPerPacket ? uint32_t(m_iasbd.mSampleRate * 0.5 / m_iasbd.mFramesPerPacket) : 0;
    else if (id == fourcc("alac") || id == fourcc("fLaC"))
        preroll = 0;
    else
        preroll = 1;

    m_next_sample = sample - 1 < preroll ? 0 : sample - 1 - preroll;
    m_skip_frames = uint32_t(uint64_t(mediaPos - m_decode_position));

    const uint64_t count = sample - 1 - m_next_sample;
    if (count > 0) {
        uint32_t most = 0;
        for (uint64_t s = m_next_sample + 1; s <= m_next_sample + count; s++)
            most = std::max(most, sampleFrames(uint32_t(s)));
        std::vector<uint8_t> scratch(size_t(most) * m_asbd.mBytesPerFrame);
        for (uint64_t n = 0; n < count; n++)
            m_decoder->decode(scratch.data(), most);
    }
}

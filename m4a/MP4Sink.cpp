/*
 * Builds the audio track of an M4A file, appends encoder packets to it and adds the gapless
 * signalling. Both constructors create the track through addSoundTrack, fill its sample entry and
 * keep the track id, which writeSamples needs for each packet. Every written packet is then
 * measured by the base class for the peak bit rate. MP4Sink::writeTags reads the finished track's
 * sample count and duration, so it must follow the last packet and setGaplessInfo. Library calls
 * run inside guardMP4.
 */
#include "m4a/MP4Sink.h"

#include "coreaudio/AudioSpecificConfig.h"
#include "core/StringUtils.h"
#include "m4a/MP4Helpers.h"
#include "m4a/MP4OwnAtoms.h"
#include "mp4io/MP4Guard.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_descriptor.h"
#include "mp4kit/mp4property_table.h"
#include "mp4kit/mp4track.h"

#include <cstring>
#include <stdexcept>

using namespace mp4kit::impl;

namespace {

// The 16.16 rate field of a sound sample entry holds at most 65535 Hz: higher rates are halved
// until they fit, as decoders take the real rate from the codec configuration.
uint32_t entryRate(uint32_t rate)
{
    // 96000 is halved once and stored as 48000 << 16; 176400 is halved twice, to 44100. Without
    // the loop the shift would push the high bits out of the 32-bit result.
    while (rate > 65535)
        rate >>= 1;
    return rate << 16;
}

MP4Atom* trackAtom(MP4File& file, uint32_t trackId, const char* rest)
{
    return mp4help::atomAt(file, file.MakeTrackName(trackId, rest));
}

// A new audio track with its sound media header; the movie counts in the track's time scale.
uint32_t addSoundTrack(MP4File& file, uint32_t timeScale)
{
    file.SetTimeScale(timeScale);
    uint32_t id = file.AddTrack("soun", timeScale);
    file.SetFloatProperty(file.MakeTrackName(id, "tkhd.volume"), 1.0f);
    file.InsertChildAtom(trackAtom(file, id, "mdia.minf"), "smhd", 0);
    return id;
}

// The cast is unchecked: Column must be the class, or a base of the class, that the column at this
// index was created with.
template <typename Column>
Column* column(MP4TableProperty* table, uint32_t index)
{
    return static_cast<Column*>(table->GetProperty(index));
}

MP4TableProperty* table(MP4Atom* atom, const char* path)
{
    // The type is tested first because the cast to a table below is not checked.
    MP4Property* p = mp4help::property(atom, path);
    if (p->GetType() != TableProperty)
        throw new Exception(std::string("type mismatch - property ") + path);
    return static_cast<MP4TableProperty*>(p);
}

} // namespace

MP4Sink::MP4Sink(const std::wstring& path, const std::vector<uint8_t>& asc, bool temp)
    : MP4SinkBase(path, temp)
{
    AudioStreamBasicDescription format = {};
    ChannelLabels labels;
    util::parseAudioSpecificConfig(asc, &format, &labels);

    util::guardMP4([&] {
        const bool he = format.mFormatID == fourcc("aach");
        uint32_t timeScale = uint32_t(format.mSampleRate);
        // With an output rate of 44100 the time scale becomes 22050.
        if (he)
            timeScale >>= 1; // the track counts core-coder samples
        uint32_t id = addSoundTrack(m_mp4file, timeScale);

        MP4Atom* stsd = trackAtom(m_mp4file, id, "mdia.minf.stbl.stsd");
        m_mp4file.AddChildAtom(stsd, "mp4a");
        m_mp4file.AddDescendantAtoms(trackAtom(m_mp4file, id, nullptr), "udta.name");
        mp4help::increment(stsd, "stsd.entryCount");

        // Sets an integer property given by its path below this track; it relies on id, so the
        // track must exist already.
        auto set = [&](const char* rest, uint64_t value) {
            m_mp4file.SetIntegerProperty(m_mp4file.MakeTrackName(id, rest), value);
        };
        set("mdia.minf.stbl.stsd.mp4a.timeScale", entryRate(timeScale));
        set("mdia.minf.stbl.stsd.mp4a.esds.ESID", 0);
        set("mdia.minf.stbl.stsd.mp4a.esds.decConfigDescr.objectTypeId", 64);
        set("mdia.minf.stbl.stsd.mp4a.esds.decConfigDescr.streamType", 5);

        MP4Track* track = m_mp4file.GetTrack(id);
        // writeSamples passes no duration, so each packet lasts this fixed 1024 units of the
        // track's time scale.
        if (track->GetNumberOfSamples() == 0)
            track->SetFixedSampleDuration(1024);
        m_track_id = id;
        set("mdia.minf.stbl.stsd.mp4a.channels", format.mChannelsPerFrame);
        // Only the sample entry gets the full output rate, for example 44100; the track itself
        // keeps counting at 22050.
        if (he)
            set("mdia.minf.stbl.stsd.mp4a.timeScale", entryRate(uint32_t(format.mSampleRate)));

        MP4Atom* trak = trackAtom(m_mp4file, id, nullptr);
        MP4Property* dsi = nullptr;
        if (!trak->FindProperty("trak.mdia.minf.stbl.stsd.*[0].esds.decConfigDescr.decSpecificInfo", &dsi) || !dsi ||
            dsi->GetType() != DescriptorProperty)
            throw new Exception("no such property");
        MP4Property* info = nullptr;
        const char* infoPath = "trak.mdia.minf.stbl.stsd.*[0].esds.decConfigDescr.decSpecificInfo[0].info";
        // The info property exists only once the descriptor list holds an entry. If the first
        // lookup fails, a descriptor with tag 5, the decoder specific info, is added and the
        // lookup is repeated.
        if (!trak->FindProperty(infoPath, &info)) {
            static_cast<MP4DescriptorProperty*>(dsi)->AddDescriptor(0x05);
            trak->FindProperty(infoPath, &info);
        }
        // Covers a second lookup that found nothing as well as a property of another type, before
        // the unchecked cast.
        MP4KIT_ASSERT(info && info->GetType() == BytesProperty);
        static_cast<MP4BytesProperty*>(info)->SetValue(asc.data(), uint32_t(asc.size()));
    });
}

void MP4Sink::writeSamples(const void* data, size_t nbytes, size_t)
{
    util::guardMP4([&] {
        m_mp4file.WriteSample(m_track_id, static_cast<const uint8_t*>(data), uint32_t(nbytes));
    });
    // Comes after the write, since the base class reads the new packet's size and duration back
    // from the track.
    updateMaxBitrate(false);
}

// Adds the gapless signalling the mode bits ask for, then lets the base class write the tags. Each
// call appends another edit and another pair of grouping boxes, so it must run only once.
void MP4Sink::writeTags()
{
    util::guardMP4([&] {
        MP4Track* track = m_mp4file.GetTrack(m_track_id);
        uint32_t samples = track->GetNumberOfSamples();
        // A track without packets has nothing to trim and gets no gapless data, but its tags are
        // still written below.
        if (samples != 0) {
            uint32_t duration = uint32_t(track->GetDuration());
            uint32_t priming = m_priming;
            int64_t valid = m_valid_frames;
            if (m_gapless_mode & 1) {
                // The padding at the end is what priming and valid frames leave of the duration.
                // With 100 packets the duration is 102400; priming 2112 and 100000 valid frames
                // leave 288, printed as 00000120.
                uint32_t remainder = duration - uint32_t(valid) - priming;
                // The 64-bit valid count is printed as two 8-digit halves that join into 16 hex
                // digits: 100000 becomes 00000000000186A0.
                setTag("iTunSMPB", util::format(" 00000000 %08X %08X %08X%08X 00000000 00000000 00000000 00000000 "
                                                "00000000 00000000 00000000 00000000",
                                                priming, remainder, uint32_t(uint64_t(valid) >> 32),
                                                uint32_t(uint64_t(valid) & 0xffffffff)));
            }
            if (m_gapless_mode & 2) {
                MP4Atom* trak = trackAtom(m_mp4file, m_track_id, nullptr);
                // This fails while the track has no edit list; the boxes are then created and the
                // properties looked up again.
                if (!track->InitEditListProperties()) {
                    m_mp4file.AddDescendantAtoms(trak, "edts.elst");
                    track->InitEditListProperties();
                }
                MP4Atom* elst = trak->FindAtom("trak.edts.elst");
                MP4TableProperty* edits = table(elst, "elst.entries");
                // The old row count is the zero-based position of the new row, while
                // MakeTrackEditName is given the one-based number: in an empty list, row 0 is edit
                // 1.
                uint32_t index = uint32_t(edits->GetCountProperty()->GetValue());
                // A row is one value in every column, so all columns must grow together. The media
                // rate starts at 1, the rest at 0 until they are set below.
                for (uint32_t c = 0; c < edits->GetNumberOfProperties(); ++c) {
                    auto* col = column<MP4IntegerProperty>(edits, c);
                    col->InsertValue(std::strcmp(col->GetName(), "mediaRate") == 0 ? 1 : 0, index);
                }
                mp4help::increment(elst, "elst.entryCount");
                // Playback starts after the priming and lasts for the valid frames. Both values go
                // in unconverted because addSoundTrack gave the movie and the track the same time
                // scale.
                m_mp4file.SetIntegerProperty(m_mp4file.MakeTrackEditName(m_track_id, index + 1, "mediaTime"), priming);
                m_mp4file.SetIntegerProperty(m_mp4file.MakeTrackEditName(m_track_id, index + 1, "segmentDuration"),
                                             uint64_t(valid));

                // Every AAC frame needs the one before it to decode: roll distance -1.
                MP4Atom* stbl = trackAtom(m_mp4file, m_track_id, "mdia.minf.stbl");
                auto* sbgp = new MP4SbgpAtom(m_mp4file);
                sbgp->SetParentAtom(stbl);
                stbl->AddChildAtom(sbgp);
                sbgp->Generate();
                mp4help::integer(sbgp, "sbgp.groupingType")->SetValue(ATOMID("roll"));
                MP4TableProperty* groups = table(sbgp, "sbgp.entries");
                // One row covers the whole track: all samples belong to group description 1, the
                // single entry of the sgpd box below. Group indexes count from 1.
                column<MP4Integer32Property>(groups, 0)->AddValue(samples);
                column<MP4Integer32Property>(groups, 1)->AddValue(1);
                mp4help::increment(sbgp, "sbgp.entryCount");

                auto* sgpd = new MP4SgpdAtom(m_mp4file);
                sgpd->SetParentAtom(stbl);
                stbl->AddChildAtom(sgpd);
                sgpd->Generate();
                // Version 1 is the form of this box that has a default length field.
                sgpd->SetVersion(1);
                mp4help::integer(sgpd, "sgpd.groupingType")->SetValue(ATOMID("roll"));
                mp4help::integer(sgpd, "sgpd.defaultLength")->SetValue(2);
                // 0xFFFF is -1 in 16-bit two's complement.
                column<MP4Integer16Property>(table(sgpd, "sgpd.entries"), 0)->AddValue(0xFFFF);
                mp4help::increment(sgpd, "sgpd.entryCount");
            }
        }
    });
    // Must come last: the iTunSMPB value set above is only stored in the tag map, and this call
    // writes the map out.
    MP4SinkBase::writeTags();
}

ALACSink::ALACSink(const std::wstring& path, const std::vector<uint8_t>& cookie, bool temp)
    : MP4SinkBase(path, temp)
{
    // The size is checked before the wrapper is looked for: a short cookie is not read past.
    size_t start = 0;
    // The wrapper before the configuration is 24 bytes: a 12-byte frma box, then the size, type,
    // version and flags of the alac box.
    if (cookie.size() >= 12 && std::memcmp(&cookie[4], "frma", 4) == 0 && std::memcmp(&cookie[8], "alac", 4) == 0)
        start = 24;
    if (cookie.size() < start + 24)
        throw std::runtime_error("Invalid ALACSpecificConfig!");
    const uint8_t* config = cookie.data() + start;
    const uint8_t* layout = nullptr;
    // Counted from config, the 24-byte configuration is followed by the chan box: size at 24, type
    // at 28, version and flags at 32, layout at 36. The 12 layout bytes end at 48, hence the size
    // test.
    if (cookie.size() - start >= 48 && std::memcmp(config + 28, "chan", 4) == 0)
        layout = config + 36;

    const uint16_t bitDepth = config[5];
    const uint16_t channels = config[9];
    // The rate is big-endian: bytes 00 00 AC 44 give 44100.
    const uint32_t rate = uint32_t(config[20]) << 24 | uint32_t(config[21]) << 16 | uint32_t(config[22]) << 8 | config[23];

    util::guardMP4([&] {
        uint32_t id = addSoundTrack(m_mp4file, rate);
        MP4Atom* stsd = trackAtom(m_mp4file, id, "mdia.minf.stbl.stsd");
        MP4Atom* entry = m_mp4file.AddChildAtom(stsd, "alac");
        mp4help::increment(stsd, "stsd.entryCount");
        mp4help::integer(entry, "alac.timeScale")->SetValue(entryRate(rate));
        mp4help::integer(entry, "alac.sampleSize")->SetValue(bitDepth);
        mp4help::integer(entry, "alac.channels")->SetValue(channels);

        auto* alac = new MP4AlacAtom(m_mp4file, config);
        alac->SetParentAtom(entry);
        entry->AddChildAtom(alac);
        if (layout) {
            auto* chan = new MP4ChanAtom(m_mp4file, layout);
            chan->SetParentAtom(entry);
            entry->AddChildAtom(chan);
        }
        m_track_id = id;
    });
}

void ALACSink::writeSamples(const void* data, size_t nbytes, size_t nframes)
{
    util::guardMP4([&] {
        // The time scale is the sample rate, so the frame count serves directly as the packet's
        // duration.
        m_mp4file.WriteSample(m_track_id, static_cast<const uint8_t*>(data), uint32_t(nbytes), nframes);
    });
    updateMaxBitrate(false);
}

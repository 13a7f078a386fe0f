/*
 * Opens an MP4 file, picks its first audio track and sets up a packet decoder for the track's
 * codec. Each setup method fills m_iasbd with the compressed format, creates m_decoder and takes
 * m_asbd, the decoded format, from it. The decoders are given this object as their packet source,
 * and m_next_sample is the cursor of the packet to be fed next. Setup code that consumes packets
 * to look at them must therefore set the cursor back to 0. The FIFO is sized after the codec
 * setup, since it depends on m_asbd.
 */
#include "input/MP4Source.h"

#include "input/FLACPacketDecoder.h"

#include "core/ChannelLayout.h"
#include "core/CodecChannelOrders.h"
#include "core/Win32.h"
#include "coreaudio/AudioSpecificConfig.h"
#include "core/StringUtils.h"
#include "mp4io/MP4Guard.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4fragments.h"
#include "mp4kit/mp4property_string.h"
#include "mp4kit/mp4track.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

using mp4kit::impl::MP4Atom;

namespace {

// The bytes 00 00 AC 44 give 44100.
uint32_t readBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Checks for "ftyp" at bytes 4-7 through the descriptor and leaves its offset as it was.
bool hasFileTypeBox(FILE* fp)
{
    int fd = util::fileDescriptor(fp);
    int64_t here = util::seekDescriptor(fd, 0, SEEK_CUR);
    uint8_t head[8];
    int64_t got = -1;
    if (util::seekDescriptor(fd, 0, SEEK_SET) == 0)
        got = util::readFully(fd, head, sizeof head);
    if (here >= 0)
        util::seekDescriptor(fd, here, SEEK_SET);
    // A file shorter than 8 bytes fails the length test, so the uninitialised part of head is
    // never compared.
    return got == 8 && std::memcmp(head + 4, "ftyp", 4) == 0;
}

// A byte property of the track without its leading version and flags.
std::vector<uint8_t> trackBytesAfterFlags(mp4kit::impl::MP4File& file, uint32_t trackId, const char* path)
{
    uint8_t* value = nullptr;
    uint32_t size = 0;
    file.GetTrackBytesProperty(trackId, path, &value, &size);
    // The library hands over a malloc'ed buffer, so it is released with free, also when building
    // the vector throws.
    std::unique_ptr<uint8_t, void (*)(void*)> owned(value, std::free);
    // A property with nothing behind the four bytes gives an empty vector, which the callers have
    // to check. One of 28 bytes gives 24.
    if (size <= 4)
        return {};
    return std::vector<uint8_t>(value + 4, value + size);
}

} // namespace

MP4Source::MP4Source(const std::shared_ptr<FILE>& fp, const std::wstring& name)
    : m_fp(fp), m_damage(name, L"MP4")
{
    // Runs before the library sees the file, so other formats in the probe chain are declined
    // after one 8-byte read.
    if (!hasFileTypeBox(fp.get()))
        throw std::runtime_error("Not an MP4 file");
    util::guardMP4([&] { open(); });
}

// Atoms are addressed by the track's position in moov, not by its ID. If the index of m_track_id
// is 1, the path starts with "moov.trak[1].".
std::string MP4Source::trackPath(const char* rest)
{
    return util::format("moov.trak[%u].%s", unsigned(m_mp4file.FindTrakAtomIndex(m_track_id)), rest);
}

mp4kit::impl::MP4Track* MP4Source::track()
{
    return m_mp4file.GetTrack(m_track_id);
}

uint32_t MP4Source::sampleCount()
{
    return track()->GetNumberOfSamples();
}

bool MP4Source::isSeekable()
{
    return win32::isDiskFile(util::fileDescriptor(m_fp.get()));
}

void MP4Source::open()
{
    m_mp4file.ReadWithCallbacks(mp4io::fileCallbacks(), m_fp.get());
    m_track_id = m_mp4file.FindTrackId(0, "soun");
    // Checked before the sample count is used, because a fragment error would make that count
    // meaningless.
    if (!track()->GetFragmentError().empty())
        throw std::runtime_error("Unreadable movie fragments: " + track()->GetFragmentError());
    // Fragments that give the track no sample at all are broken or of another track: refused,
    // rather than read as a success with nothing in it.
    if (sampleCount() == 0 && mp4kit::impl::MP4TrackFragments::FileHasFragments(m_mp4file))
        throw std::runtime_error("No audio samples in the movie fragments");

    const char* entry = m_mp4file.GetTrackMediaDataName(m_track_id);
    if (!entry)
        throw std::runtime_error("Multiple sample descriptions found in input");
    const std::string type(entry);
    if (type == "mp4a") {
        // Both MPEG-4 and MPEG audio tracks are stored as "mp4a"; the object type in the
        // descriptor decides between the two setups.
        switch (m_mp4file.GetTrackObjectTypeId(m_track_id) & 0xFF) {
        case 0x40:
        case 0x67:
            setupAAC();
            break;
        case 0x69:
        case 0x6B:
            setupMPEG();
            break;
        default:
            throw std::runtime_error("Not supported input codec");
        }
    } else if (type == "alac") {
        setupALAC();
    } else if (type == "fLaC") {
        setupFLAC();
    } else {
        throw std::runtime_error("Not supported input codec");
    }
    // The FIFO's channel count is set to the size of a decoded frame in bytes, for example 8 for
    // 32-bit stereo.
    m_fifo.setChannels(m_asbd.mBytesPerFrame);

    readTags();
    buildEditWindows();
}

void MP4Source::setupAAC()
{
    // QuickTime movies keep the descriptor one level deeper, inside 'wave'.
    MP4Atom* esds = m_mp4file.GetRootAtom()->FindAtom(trackPath("mdia.minf.stbl.stsd.*.esds").c_str());
    if (!esds)
        esds = m_mp4file.GetRootAtom()->FindAtom(trackPath("mdia.minf.stbl.stsd.*.*.esds").c_str());
    if (!esds)
        throw std::runtime_error("Not supported input codec");

    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    m_mp4file.WriteAtomToMemory(esds, &bytes, &size);
    std::unique_ptr<uint8_t, void (*)(void*)> owned(bytes, std::free);
    if (size <= 12)
        throw std::runtime_error("Magic cookie format is different from expected!!");
    // The ES descriptor with its nested descriptors: the atom without size, type, version, flags.
    std::vector<uint8_t> cookie(bytes + 12, bytes + size);

    // The decoder gets the whole descriptor as its cookie, while the format and the channel labels
    // are parsed from the AudioSpecificConfig nested in it.
    std::vector<uint8_t> asc = util::extractAudioSpecificConfig(cookie.data(), cookie.data() + cookie.size());
    util::parseAudioSpecificConfig(asc, &m_iasbd, &m_chanmap);
    const uint32_t id = m_iasbd.mFormatID;
    if (id != fourcc("aac ") && id != fourcc("aach") && id != fourcc("aacp"))
        throw std::runtime_error("Not supported input codec");

    auto decoder = std::make_shared<CoreAudioPacketDecoder>(this, m_iasbd);
    decoder->setMagicCookie(cookie);
    m_decoder = decoder;
    // A track declared as plain AAC may carry SBR, and a mono one parametric stereo, that only
    // its packets show (a stream remuxed from ADTS). The decoder tells what its first packets
    // really decode to, and the track is then read as an explicitly signalled HE-AAC track would be.
    if (id == fourcc("aac ") && sampleCount() > 0)
        settleReading(decoder, cookie);
    // Must follow settleReading, which may have replaced m_decoder by one with another output
    // format.
    m_asbd = m_decoder->getSampleFormat();
    // Damaged packets among those the reading was settled on are met again when reading starts.
    m_damaged_seen = m_decoder->damagedPackets();
}

// Decodes a few packets into a throwaway buffer, asks the probe which formats it found, and
// rebuilds the decoder if the first of them is not the declared one.
void MP4Source::settleReading(const std::shared_ptr<CoreAudioPacketDecoder>& probe, const std::vector<uint8_t>& cookie)
{
    // A config that leaves the packet length at 0 is taken as 1024 frames; at 8 bytes per frame
    // the scratch buffer is then 8192 bytes.
    const uint32_t frames = m_iasbd.mFramesPerPacket ? m_iasbd.mFramesPerPacket : 1024;
    std::vector<uint8_t> scratch(size_t(frames) * probe->getSampleFormat().mBytesPerFrame);
    for (int i = 0; i < 8 && m_next_sample < sampleCount(); ++i)
        probe->decode(scratch.data(), frames);
    const std::vector<AudioFormatListItem> readings = probe->formatList();
    // The cursor and the decoder's state are rewound together, so that real reading starts at the
    // first packet with no leftovers of the probe.
    m_next_sample = 0;
    probe->reset();
    // Same format ID as declared: the probe itself, already reset, stays in use as m_decoder.
    if (readings.empty() || readings[0].mASBD.mFormatID == m_iasbd.mFormatID)
        return;
    m_iasbd = readings[0].mASBD;
    // Parametric stereo turns a mono stream into two channels, so the labels parsed from the mono
    // config no longer fit.
    if (m_iasbd.mFormatID == fourcc("aacp"))
        m_chanmap = {kAudioChannelLabel_Left, kAudioChannelLabel_Right};
    // The probe was built for the old m_iasbd, so the new format needs a new decoder, with the
    // same cookie.
    auto decoder = std::make_shared<CoreAudioPacketDecoder>(this, m_iasbd);
    decoder->setMagicCookie(cookie);
    m_decoder = decoder;
}

// These tracks carry no usable config, so the format is read from the frame header at the start of
// the first packet.
void MP4Source::setupMPEG()
{
    if (sampleCount() == 0)
        throw std::runtime_error("Empty MPEG-1/2 audio input");
    std::vector<uint8_t> first;
    feedPacket(&first);
    // feedPacket moved the cursor on; without this the decoder would miss the first packet.
    m_next_sample = 0;
    if (first.size() < 4)
        throw std::runtime_error("Invalid MPEG Frame Header");

    const uint8_t* h = first.data();
    // For the header FF FB 90 64, version is 3, layer is 1, rateIndex is 0 and bitrateIndex is 9.
    // That gives 44100 Hz, ".mp3", 1152 frames per packet and two channels.
    const unsigned version = (h[1] >> 3) & 3;
    const unsigned layer = (h[1] >> 1) & 3;
    const unsigned rateIndex = (h[2] >> 2) & 3;
    const unsigned bitrateIndex = h[2] >> 4;
    // Requires the eleven sync bits and rejects the reserved values. Excluding version 1 and
    // rateIndex 3 also keeps the lookup in kRates off its zero row and inside its three columns.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || version == 1 || layer == 0 || rateIndex == 3 ||
        bitrateIndex == 15)
        throw std::runtime_error("Invalid MPEG Frame Header");

    static const unsigned kRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    const bool mpeg1 = version == 3;
    m_iasbd = {};
    m_iasbd.mSampleRate = kRates[version][rateIndex];
    switch (layer) {
    case 1:
        m_iasbd.mFormatID = fourcc(".mp3");
        // Layer III halves its frame length at the lower sample rates of MPEG-2 and 2.5; the other
        // two layers keep theirs.
        m_iasbd.mFramesPerPacket = mpeg1 ? 1152 : 576;
        break;
    case 2:
        m_iasbd.mFormatID = fourcc(".mp2");
        m_iasbd.mFramesPerPacket = 1152;
        break;
    default:
        m_iasbd.mFormatID = fourcc(".mp1");
        m_iasbd.mFramesPerPacket = 384;
        break;
    }
    // Channel mode 3 is mono; the other three modes all have two channels.
    m_iasbd.mChannelsPerFrame = (h[3] >> 6) == 3 ? 1 : 2;

    m_decoder = std::make_shared<CoreAudioPacketDecoder>(this, m_iasbd);
    m_asbd = m_decoder->getSampleFormat();
}

void MP4Source::setupALAC()
{
    const char* brand = m_mp4file.FindStringProperty("ftyp.majorBrand")->GetValue();
    // QuickTime files nest the ALAC config and the channel atom one level deeper, inside 'wave',
    // so the brand selects all three paths.
    const bool quicktime = brand && std::string(brand) == "qt  ";
    const char* configPath = quicktime ? "mdia.minf.stbl.stsd.alac.wave.alac.decoderConfig"
                                       : "mdia.minf.stbl.stsd.alac.alac.decoderConfig";
    const char* chanAtomPath = quicktime ? "mdia.minf.stbl.stsd.alac.wave.chan" : "mdia.minf.stbl.stsd.alac.chan";
    const char* chanDataPath =
        quicktime ? "mdia.minf.stbl.stsd.alac.wave.chan.data" : "mdia.minf.stbl.stsd.alac.chan.data";

    std::vector<uint8_t> cookie = trackBytesAfterFlags(m_mp4file, m_track_id, configPath);
    std::vector<uint8_t> chan;
    // The channel atom is optional, so its presence is tested before its data is requested.
    // Without it chan stays empty and no layout is declared.
    if (m_mp4file.GetRootAtom()->FindAtom(trackPath(chanAtomPath).c_str()))
        chan = trackBytesAfterFlags(m_mp4file, m_track_id, chanDataPath);
    // The fields read below reach up to byte 23, the last byte of the sample rate.
    if (cookie.size() < 24)
        throw std::runtime_error("Malformed ALAC magic cookie");

    m_iasbd = {};
    m_iasbd.mSampleRate = readBE32(&cookie[20]);
    m_iasbd.mFormatID = fourcc("alac");
    m_iasbd.mFramesPerPacket = readBE32(&cookie[0]);
    m_iasbd.mChannelsPerFrame = cookie[9];
    // For ALAC the format flags carry the source bit depth as a code from 1 to 4; other depths are
    // left as 0, unspecified.
    switch (cookie[5]) {
    case 16: m_iasbd.mFormatFlags = 1; break;
    case 20: m_iasbd.mFormatFlags = 2; break;
    case 24: m_iasbd.mFormatFlags = 3; break;
    case 32: m_iasbd.mFormatFlags = 4; break;
    default: m_iasbd.mFormatFlags = 0; break;
    }

    ChannelLabels declared;
    // A channel layout starts with three 32-bit fields, hence 12 bytes. The tag and the bitmap are
    // taken over, and the description count stays 0.
    if (chan.size() >= 12) {
        AudioChannelLayout layout{};
        layout.mChannelLayoutTag = readBE32(&chan[0]);
        layout.mChannelBitmap = readBE32(&chan[4]);
        declared = chanmap::labelsFromLayout(&layout);
    }
    m_chanmap = chanmap::alacChannelLabels(m_iasbd.mChannelsPerFrame, declared);

    m_decoder = std::make_shared<CoreAudioPacketDecoder>(this, m_iasbd);
    m_decoder->setMagicCookie(cookie);
    m_asbd = m_decoder->getSampleFormat();
}

void MP4Source::setupFLAC()
{
    // The FLAC metadata blocks, STREAMINFO first, behind the box's version and flags.
    std::vector<uint8_t> config = trackBytesAfterFlags(m_mp4file, m_track_id, "mdia.minf.stbl.stsd.fLaC.dfLa.data");
    auto decoder = std::make_shared<FLACPacketDecoder>(this);
    m_decoder = decoder;
    // The decoder is created without a format and learns it from these blocks, so the cookie has
    // to be set before either format is asked for.
    decoder->setMagicCookie(config);
    m_iasbd = decoder->getInputFormat();
    m_asbd = decoder->getSampleFormat();
}

/*
 * Opens the output and writes the start of the MP4 file, follows the peak bit rate while packets
 * arrive, and completes the file. Tags and gapless numbers are only stored until writeTags puts
 * them into the movie. updateMaxBitrate reads new samples back from the track and feeds a sliding
 * window whose maximum later goes into the decoder configuration. finishOutput ties the end
 * together: last bit rate, optional optimise pass, close.
 */
#include "m4a/MP4SinkBase.h"

#include "core/StringUtils.h"
#include "core/Win32.h"
#include "m4a/MP4Helpers.h"
#include "m4a/MP4OptimizePass.h"
#include "mp4io/MP4Guard.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4property_string.h"
#include "mp4kit/mp4track.h"
#include "platform/Files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace mp4kit::impl;

namespace {

std::shared_ptr<FILE> openOutput(const std::wstring& path, bool temp)
{
    // The temporary file comes first: with "-" and the optimise pass the intermediate file must
    // not be standard output, which is where the pass writes the final file.
    if (temp)
        return platform::shareBulkStream(win32::tmpfile(L"lorv.int"));
    // The empty deleter keeps standard output open when the last reference goes.
    if (path == L"-")
        return std::shared_ptr<FILE>(stdout, [](FILE*) {});
    return platform::shareBulkStream(win32::wfsopen(path.c_str(), L"wb"));
}

} // namespace

MP4SinkBase::MP4SinkBase(const std::wstring& path, bool temp)
    : m_path(temp ? L"lorv.int" : path), m_output(openOutput(path, temp)),
      m_file_object(std::make_unique<MP4File>()), m_mp4file(*m_file_object)
{
    util::guardMP4([&] {
        // The library gets a bare pointer to the stream. m_output is declared before the file
        // object, so it is destroyed after it.
        m_mp4file.Open(util::wideToUtf8(m_path).c_str(), 3, mp4io::fileCallbacks(), m_output.get());
        MP4RootAtom* root = m_mp4file.CreateRootAtom();
        MP4Atom* ftyp = root->FindChildAtom("ftyp");
        if (!ftyp)
            ftyp = m_mp4file.InsertChildAtom(root, "ftyp", 0);
        static_cast<MP4StringProperty*>(mp4help::property(ftyp, "ftyp.majorBrand"))->SetValue("M4A ");
        mp4help::integer(ftyp, "ftyp.minorVersion")->SetValue(0);
        auto* brands = static_cast<MP4StringProperty*>(mp4help::property(ftyp, "ftyp.compatibleBrands"));
        // The count comes first, as the loop below sets the values by index.
        brands->SetCount(4);
        static const char* const kBrands[4] = {"M4A ", "mp42", "isom", ""};
        for (uint32_t i = 0; i < 4; ++i)
            brands->SetValue(kBrands[i], i);
        m_mp4file.CacheProperties();
        m_mp4file.InsertChildAtom(root, "mdat", 1);
        root->BeginWrite();
    }, [&] {
        // The stream object goes first, so that nothing behind it is touched again.
        std::unique_ptr<mp4kit::platform::io::File> stream(m_mp4file.GetRealFile());
        // The stream is deleted when this block ends, so the file object must not keep its
        // pointer.
        m_mp4file.SetRealFile(nullptr);
    });
}

// Defined here because the header only forward-declares MP4File, and destroying the unique_ptr
// needs the complete type.
MP4SinkBase::~MP4SinkBase() = default;

void MP4SinkBase::setTag(const std::string& key, const std::string& value)
{
    m_tags[key] = value;
}

void MP4SinkBase::setGaplessInfo(const AudioFilePacketTableInfo& info)
{
    m_priming = uint32_t(info.mPrimingFrames);
    m_valid_frames = info.mNumberValidFrames;
}

std::string MP4SinkBase::trackPath(const char* rest)
{
    const char* name = m_mp4file.MakeTrackName(m_track_id, rest);
    if (!name)
        throw new Exception("track path too long");
    return name;
}

void MP4SinkBase::writeTags()
{
    util::guardMP4([&] {
        if (!m_chapters.empty())
            writeChapters();
        writeItems();
    });
}

void MP4SinkBase::updateMaxBitrate(bool final)
{
    util::guardMP4([&] {
        MP4Track* track = m_mp4file.GetTrack(m_track_id);
        uint32_t count = track->GetNumberOfSamples();
        uint32_t timeScale = track->GetTimeScale();
        if (count == 0 || timeScale == 0)
            return;
        // Sample ids start at 1, so the first one not yet counted is m_windowedSamples + 1.
        for (uint32_t id = m_windowedSamples + 1; id <= count; ++id) {
            uint64_t sampleDuration = 0;
            track->GetSampleTimes(id, nullptr, &sampleDuration);
            const WindowedSample sample{uint32_t(sampleDuration), track->GetSampleSize(id)};
            m_rateWindow.push_back(sample);
            m_windowDuration += sample.duration;
            m_windowBytes += sample.bytes;
        }
        m_windowedSamples = count;
        // Older samples leave while the rest still lasts a second.
        while (!m_rateWindow.empty() &&
               m_windowDuration - m_rateWindow.front().duration >= timeScale) {
            m_windowDuration -= m_rateWindow.front().duration;
            m_windowBytes -= m_rateWindow.front().bytes;
            m_rateWindow.pop_front();
        }
        const uint32_t duration = m_windowDuration;
        // The zero test guards the division. A window shorter than a second counts only in the
        // final call, since a few packets alone could give too high a peak.
        if (duration == 0 || (!final && duration < timeScale))
            return;
        // Bits per second, rounded: 16384 bytes over 45056 units at 44100 give 128291.
        uint32_t rate = uint32_t(timeScale * 8.0 * m_windowBytes / duration + 0.5);
        if (rate > m_max_bitrate)
            m_max_bitrate = rate;
    });
}

void MP4SinkBase::setDecoderBitrates(double averageKbps)
{
    util::guardMP4([&] {
        const char* trakName = m_mp4file.MakeTrackName(m_track_id, nullptr);
        MP4RootAtom* root = m_mp4file.GetRootAtom();
        if (!trakName || !root)
            return;
        std::string trak = trakName;
        // A track without an elementary stream descriptor, such as ALAC, is left as it is.
        if (!root->FindAtom((trak + ".mdia.minf.stbl.stsd.*.esds").c_str()))
            return;
        m_mp4file.SetIntegerProperty((trak + ".mdia.minf.stbl.stsd.*.esds.decConfigDescr.maxBitrate").c_str(),
                                     m_max_bitrate);
        // Kilobits become bits; the added 0.5 makes the truncating cast round, so 127.9996 gives
        // 128000.
        m_mp4file.SetIntegerProperty((trak + ".mdia.minf.stbl.stsd.*.esds.decConfigDescr.avgBitrate").c_str(),
                                     uint32_t(int32_t(std::fma(averageKbps, 1000.0, 0.5))));
    });
}

void MP4SinkBase::finishOutput(double averageKbps, bool optimize, const std::wstring& outputName, bool verbose)
{
    // The order matters: this call may still raise the peak, the next one stores it, and both must
    // happen before the movie is copied or closed.
    updateMaxBitrate(true);
    setDecoderBitrates(averageKbps);
    if (optimize)
        optimizeMP4File(*this, outputName, verbose);
    close();
}

void MP4SinkBase::close()
{
    if (m_closed)
        return;
    // Set before the work, so a close that throws is not run a second time.
    m_closed = true;
    util::guardMP4([&] {
        if (m_mp4file.GetRealFile() && m_mp4file.IsWriteMode())
            m_mp4file.Close(1);
    });
    // Buffered bytes meet the disk here: a full disk must fail the encode, not pass as a file.
    if (m_output && (std::fflush(m_output.get()) != 0 || std::ferror(m_output.get()))) {
        // The stream's error flag may stem from an earlier write while errno is 0; EIO then gives
        // the exception a real error code.
        if (errno == 0)
            errno = EIO;
        util::throwCrtError(util::wideToUtf8(m_path));
    }
}

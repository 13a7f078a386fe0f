/*
 * Supplies the tests with ways to write a file through the library, read it back and compare it
 * with what ffprobe lists. Writer opens its file over callbacks and lays out the atoms; its add
 * functions create a track with its sample entry, write appends samples, and the caller closes the
 * file to complete it. Reader takes finished bytes, and its read must succeed before sample is
 * called. StdioStream offers the same callbacks over a file on disk, and scratchDir gives one
 * directory that the tests of a process share.
 */
#pragma once
// Helpers of the file-object and track tests: a C stream behind the callbacks table, running
// the external tools, and a writer that lays out a file with audio tracks through the library.

#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4descriptor.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4property.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_descriptor.h"
#include "mp4kit/mp4property_string.h"
#include "mp4kit/mp4track.h"
#include "Mp4kitTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mp4test {

// A C stream on disk served through MP4IOCallbacks.
struct StdioStream {
    FILE* f = nullptr;
    // Kept beside the handle because size and truncate work on the file by name.
    std::string path;

    StdioStream(const std::string& p, const char* mode) : f(fopen(p.c_str(), mode)), path(p) {}
    ~StdioStream()
    {
        // The handle is null when fopen failed in the constructor.
        if (f)
            fclose(f);
    }

    static const MP4IOCallbacks& callbacks()
    {
        // The table is static, so its address stays valid for as long as a file object uses it.
        static const MP4IOCallbacks table = {size, seek, read, write, truncate};
        return table;
    }
    static int64_t size(void* h)
    {
        auto* s = static_cast<StdioStream*>(h);
        // Bytes still in the stream's buffer are missing from the size on disk, so they are
        // flushed first.
        fflush(s->f);
        std::error_code ec;
        auto n = std::filesystem::file_size(s->path, ec);
        return ec ? -1 : int64_t(n);
    }
    static int seek(void* h, int64_t pos) { return fseeko(static_cast<StdioStream*>(h)->f, pos, SEEK_SET); }
    static int read(void* h, void* buf, int64_t n, int64_t* nin)
    {
        auto* s = static_cast<StdioStream*>(h);
        *nin = int64_t(fread(buf, 1, size_t(n), s->f));
        // A short read at the end of the file is not an error: the count tells how much arrived,
        // and only a stream error gives a nonzero result.
        return ferror(s->f) ? 1 : 0;
    }
    static int write(void* h, const void* buf, int64_t n, int64_t* nout)
    {
        auto* s = static_cast<StdioStream*>(h);
        *nout = int64_t(fwrite(buf, 1, size_t(n), s->f));
        return ferror(s->f) ? 1 : 0;
    }
    static int truncate(void* h, int64_t n)
    {
        auto* s = static_cast<StdioStream*>(h);
        // Without the flush, buffered bytes could reach the file after the cut and make it longer
        // again.
        fflush(s->f);
        std::error_code ec;
        std::filesystem::resize_file(s->path, uint64_t(n), ec);
        return ec ? 1 : 0;
    }
};

// Standard output (and with withStderr the errors too) of a shell command; its errors are
// dropped otherwise.
inline std::string capture(const std::string& cmd, bool withStderr = false)
{
    return testsupport::capture(withStderr ? cmd : cmd + " 2>/dev/null", withStderr);
}

inline std::string scratchDir()
{
    // Made once per process on first use and then shared, so tests that use the same file name
    // overwrite each other's files.
    static std::string dir = [] {
        std::string tmpl = testing::TempDir() + "mp4file_XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy. If
        // it fails, the system's temporary directory is used.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        return made ? std::string(made) : std::filesystem::temp_directory_path().string();
    }();
    return dir;
}

// One packet as ffprobe lists it.
struct Packet {
    uint64_t size = 0;
    int64_t pos = -1;
    int64_t pts = 0;
    int64_t duration = 0;
    bool operator==(const Packet&) const = default;
};

// ffprobe's packet list of the first audio stream, times in the stream's time base.
inline std::vector<Packet> probePackets(const std::string& path)
{
    std::string out = capture("ffprobe -v error -select_streams a:0 -show_entries packet=size,pos,pts,duration "
                              "-of csv=p=0 '" + path + "'");
    std::vector<Packet> packets;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // csv order follows ffprobe's field order: pts, duration, size, pos
        Packet p;
        // A line counts only when all four numbers parse, so a packet with a field given as N/A is
        // left out and shows up as a difference in the count.
        if (sscanf(line.c_str(), "%ld,%ld,%lu,%ld", &p.pts, &p.duration, &p.size, &p.pos) == 4)
            packets.push_back(p);
    }
    return packets;
}

// The library's exceptions as a test failure with their text.
template <typename Fn>
void noThrow(Fn&& fn)
{
    // The ASSERT leaves only this helper, so the calling test carries on after a failure.
    std::string message = thrownMessage(fn);
    ASSERT_EQ(message, "");
}

// Sets a property that is marked read-only, such as an entry count, and afterwards restores
// whatever mark it had.
inline void setForced(mp4kit::impl::MP4IntegerProperty* p, uint64_t value)
{
    bool readOnly = p->IsReadOnly();
    p->SetReadOnly(false);
    p->SetValue(value);
    p->SetReadOnly(readOnly);
}

// Lays out a new file the way the program's writer does: ftyp, a free reserve, the media data,
// the movie behind it; tracks are added before the first sample.
struct Writer {
    mp4kit::impl::MP4File file;
    // Points into the atom tree of the file, which is why nothing here deletes it.
    mp4kit::impl::MP4RootAtom* root = nullptr;

    // beginWrite false leaves laying out the top level to the caller.
    Writer(const MP4IOCallbacks& callbacks, void* handle, uint32_t movieTimeScale = 1000, bool beginWrite = true)
    {
        using namespace mp4kit::impl;
        file.Open(nullptr, 3, &callbacks, handle);
        root = file.CreateRootAtom();
        MP4Atom* ftyp = file.InsertChildAtom(root, "ftyp", 0);
        auto* major = findString(ftyp, "ftyp.majorBrand");
        major->SetValue("M4A ");
        auto* brands = findString(ftyp, "ftyp.compatibleBrands");
        brands->SetValue("M4A ", 0);
        brands->SetValue("mp42", 1);
        file.InsertChildAtom(root, "mdat", 1);
        file.CacheProperties();
        file.SetTimeScale(movieTimeScale);
        if (beginWrite)
            root->BeginWrite();
    }

    static mp4kit::impl::MP4StringProperty* findString(mp4kit::impl::MP4Atom* atom, const char* path)
    {
        mp4kit::impl::MP4Property* p = nullptr;
        if (!atom->FindProperty(path, &p))
            return nullptr;
        // The cast is unchecked, so the path has to name a string property. It starts with the
        // type of the atom itself, as in "ftyp.majorBrand".
        return static_cast<mp4kit::impl::MP4StringProperty*>(p);
    }

    std::string trakPath(uint32_t trackId, const char* rest)
    {
        const char* name = file.MakeTrackName(trackId, rest);
        // MakeTrackName gives null when the path is too long, and a std::string must not be built
        // from null. The empty path leads to an ordinary failed lookup instead.
        return name ? name : "";
    }

    mp4kit::impl::MP4Atom* atom(uint32_t trackId, const char* rest)
    {
        return root->FindAtom(trakPath(trackId, rest).c_str());
    }

    mp4kit::impl::MP4Atom* addSampleEntry(uint32_t trackId, const char* type, uint32_t rate, uint16_t channels)
    {
        using namespace mp4kit::impl;
        MP4Atom* stsd = atom(trackId, "mdia.minf.stbl.stsd");
        MP4Atom* entry = file.AddChildAtom(stsd, type);
        MP4Property* count = nullptr;
        stsd->FindProperty("stsd.entryCount", &count);
        auto* c = static_cast<MP4IntegerProperty*>(count);
        // Adding the child atom does not change the table's entry count, so it is raised here by
        // hand, from 0 to 1 for the first entry.
        setForced(c, c->GetValue() + 1);
        std::string base = trakPath(trackId, "mdia.minf.stbl.stsd.") + type;
        // The rate is stored as 16.16 fixed point: 44100 becomes 2890137600. Widening before the
        // shift keeps the upper bits of rates above 65535.
        file.SetIntegerProperty((base + ".timeScale").c_str(), uint64_t(rate) << 16);
        file.SetIntegerProperty((base + ".channels").c_str(), channels);
        file.SetIntegerProperty((base + ".sampleSize").c_str(), 16);
        file.SetFloatProperty(trakPath(trackId, "tkhd.volume").c_str(), 1.0f);
        return entry;
    }

    // An AAC track with its AudioSpecificConfig; samples default to 1024 ticks.
    uint32_t addAacTrack(uint32_t rate, const Bytes& asc, uint16_t channels = 2)
    {
        using namespace mp4kit::impl;
        uint32_t id = file.AddTrack("soun", rate);
        MP4Atom* mp4a = addSampleEntry(id, "mp4a", rate, channels);
        std::string base = trakPath(id, "mdia.minf.stbl.stsd.mp4a.esds.");
        file.SetIntegerProperty((base + "ESID").c_str(), 0);
        file.SetIntegerProperty((base + "decConfigDescr.objectTypeId").c_str(), 0x40);
        file.SetIntegerProperty((base + "decConfigDescr.streamType").c_str(), 5);
        file.SetIntegerProperty((base + "slConfigDescr.predefined").c_str(), 2);
        MP4Property* dsi = nullptr;
        EXPECT_TRUE(mp4a->FindProperty("mp4a.esds.decConfigDescr.decSpecificInfo", &dsi));
        // The descriptor list starts without this entry, so it must be added before the lookup of
        // its info property below can succeed.
        static_cast<MP4DescriptorProperty*>(dsi)->AddDescriptor(0x05);
        MP4Property* info = nullptr;
        EXPECT_TRUE(mp4a->FindProperty("mp4a.esds.decConfigDescr.decSpecificInfo.info", &info));
        static_cast<MP4BytesProperty*>(info)->SetValue(asc.data(), uint32_t(asc.size()));
        file.GetTrack(id)->SetFixedSampleDuration(1024);
        return id;
    }

    // An ALAC track with its 24-byte decoder configuration.
    uint32_t addAlacTrack(uint32_t rate, const Bytes& cookie, uint16_t channels = 2)
    {
        using namespace mp4kit::impl;
        uint32_t id = file.AddTrack("soun", rate);
        MP4Atom* entry = addSampleEntry(id, "alac", rate, channels);
        MP4Atom* inner = MP4Atom::CreateAtom(file, entry, "alac");
        inner->SetParentAtom(entry);
        // The inner atom has the same type as the sample entry around it. The properties it was
        // created with are dropped, so that it holds nothing but the raw configuration.
        inner->DeleteProperties();
        // Four zero bytes for version and flags come before the configuration, so a 24-byte cookie
        // gives a payload of 28.
        Bytes payload = {0, 0, 0, 0};
        payload.insert(payload.end(), cookie.begin(), cookie.end());
        auto* config = new MP4BytesProperty(*inner, "decoderConfig", uint32_t(payload.size()));
        inner->AddProperty(config);
        config->SetValue(payload.data(), uint32_t(payload.size()));
        entry->AddChildAtom(inner);
        file.GetTrack(id)->SetFixedSampleDuration(4096);
        return id;
    }

    void addEdit(uint32_t trackId, uint64_t segmentDuration, int64_t mediaTime)
    {
        using namespace mp4kit::impl;
        MP4Atom* elst = file.AddDescendantAtoms(atom(trackId, ""), "edts.elst");
        MP4Property* p = nullptr;
        auto column = [&](const char* name) {
            elst->FindProperty((std::string("elst.entries.") + name).c_str(), &p);
            return static_cast<MP4IntegerProperty*>(p);
        };
        // Each column is extended at its own end, so the four columns stay equally long and form
        // one new row. The entry count is raised separately afterwards.
        column("segmentDuration")->InsertValue(segmentDuration, column("segmentDuration")->GetCount());
        // The cast keeps the bit pattern, so a media time of -1, which marks an empty edit, is
        // stored as all ones.
        column("mediaTime")->InsertValue(uint64_t(mediaTime), column("mediaTime")->GetCount());
        column("mediaRate")->InsertValue(1, column("mediaRate")->GetCount());
        column("reserved")->InsertValue(0, column("reserved")->GetCount());
        elst->FindProperty("elst.entryCount", &p);
        auto* count = static_cast<MP4IntegerProperty*>(p);
        setForced(count, count->GetValue() + 1);
        // The track was built before its edit list existed, so it has to look up the list's
        // properties again to see the new row.
        file.GetTrack(trackId)->InitEditListProperties();
    }

    // The all-ones default leaves the duration to the fixed value set on the track, 1024 for AAC
    // and 4096 for ALAC.
    void write(uint32_t trackId, const Bytes& sample, uint64_t duration = ~uint64_t(0))
    {
        file.WriteSample(trackId, sample.data(), uint32_t(sample.size()), duration);
    }
};

// A file read through the library, with its samples.
struct Reader {
    // Declared before the file so that it is destroyed after it; the file holds a pointer to this
    // stream while it is open.
    MemoryStream stream;
    StdioStream* disk = nullptr;
    mp4kit::impl::MP4File file;

    explicit Reader(Bytes data) { stream.data = std::move(data); }

    // Empty on success, else the library's message.
    std::string read()
    {
        return thrownMessage([&] { file.ReadWithCallbacks(&MemoryStream::callbacks(), &stream); });
    }

    Bytes sample(uint32_t trackId, uint32_t sampleId, uint64_t* start = nullptr, uint64_t* duration = nullptr)
    {
        uint8_t* buf = nullptr;
        uint32_t size = 0;
        // The library allocates the buffer, so the bytes are copied out and it is released with
        // the library's own function. A read error leaves here as an exception, which is why tests
        // that expect one call ReadSample directly.
        file.GetTrack(trackId)->ReadSample(sampleId, &buf, &size, start, duration);
        Bytes b(buf, buf + size);
        mp4kit::impl::MP4Free(buf);
        return b;
    }
};

} // namespace mp4test

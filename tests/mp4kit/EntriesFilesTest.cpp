// Files with video, protected and hint tracks made by another tool: their atoms are written back
// byte for byte, the audio track is still found, and what the sample entries hold agrees with
// what an independent reader sees.

#include "AtomTestSupport.h"
#include "FileTestSupport.h"

#include "mp4kit/mp4alloc.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace mp4kit::impl;
using namespace mp4test;
using testsupport::haveTool;

namespace {

// Both output streams are discarded and only exit status 0 counts as success, so a missing program
// and a failed encode both come back as false. The command goes through the shell, which means
// callers do their own quoting.
bool run(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Binary mode keeps newline bytes as they are on every platform. The stream closes on return, so
// another process can open the file right after the call.
void spit(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Strips line ends from the tail only. A probe result of "64\n48\n" becomes "64\n48", and the line
// break between the two values stays, which the comparisons in the tests rely on.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// One file made by ffmpeg from a test picture and a tone.
struct Source {
    const char* name;
    const char* options; // between the inputs and the output name
    // Type of the entry under 'stsd', also used as the last step of property paths. For the
    // encrypted source this is the protected type, not the codec's own.
    const char* videoEntry;
    const char* audioEntry;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Source. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Source& s, std::ostream* os)
{
    *os << s.name;
}

const char* kPicture = "-f lavfi -i testsrc=size=64x48:rate=10:duration=1";
// The H.263 encoder takes only a few fixed picture sizes. 64x48 is not among them, 176x144 is.
const char* kCifPicture = "-f lavfi -i testsrc=size=176x144:rate=10:duration=1";
const char* kTone = "-f lavfi -i sine=frequency=440:duration=1";

const Source kSources[] = {
    {"avc1.mp4", "-c:v libx264 -c:a aac", "avc1", "mp4a"},
    {"mp4v.mp4", "-c:v mpeg4 -c:a aac", "mp4v", "mp4a"},
    {"mp4v_colour.mp4",
     "-c:v mpeg4 -vf setsar=4/3 -color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac", "mp4v",
     "mp4a"},
    {"s263.3gp", "-c:v h263 -c:a aac", "s263", "mp4a"},
    {"hinted.mp4", "-c:v mpeg4 -c:a aac -movflags +rtphint", "mp4v", "mp4a"},
    {"encrypted.mp4",
     "-c:v libx264 -c:a aac -encryption_scheme cenc-aes-ctr"
     " -encryption_key 00112233445566778899aabbccddeeff -encryption_kid 00112233445566778899aabbccddeeff",
     "encv", "enca"},
};

// Makes the named source once; "" when ffmpeg is missing or cannot make it.
std::string sourceFile(const Source& s)
{
    // Shared by all tests of the process. A failure is stored as "" too, so a missing encoder is
    // tried once and not again by each test. Tests must leave the cached files unchanged, because
    // later ones read them again.
    static std::map<std::string, std::string> made;
    auto it = made.find(s.name);
    if (it != made.end())
        return it->second;
    std::string path = scratchDir() + "/" + s.name;
    std::string picture = std::string(s.name) == "s263.3gp" ? kCifPicture : kPicture;
    bool ok = haveTool("ffmpeg") && run(std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") + picture +
                                        " " + kTone + " " + s.options + " " + path);
    return made[s.name] = ok ? path : "";
}

// The reference points into the static table and stays valid. An unknown name throws, so a
// misspelt one cannot pass for a source that ffmpeg was unable to make.
const Source& source(const char* name)
{
    for (const Source& s : kSources)
        if (std::string(s.name) == name)
            return s;
    throw std::logic_error(name);
}

std::string probe(const std::string& path, const char* stream, const char* entries)
{
    // nw=1 and nk=1 drop the section wrappers and the keys, leaving bare values, one per line.
    // They come in ffprobe's own field order, so expected strings must follow that order.
    return trimmed(capture("ffprobe -v error -select_streams " + std::string(stream) + " -show_entries " + entries +
                           " -of default=nw=1:nk=1 '" + path + "'"));
}

} // namespace

class EntryFiles : public testing::TestWithParam<Source> {};

// Parses the whole file into a tree, then writes each top-level atom except the media data and
// compares it with the bytes it was read from. Mismatches do not end the test, so one run reports
// every atom that differs.
TEST_P(EntryFiles, AtomsAreWrittenBackByteForByte)
{
    std::string path = sourceFile(GetParam());
    if (path.empty())
        GTEST_SKIP() << "ffmpeg cannot make " << GetParam().name;
    Bytes original = testsupport::readBytes(path);
    Fixture fx(original, 2);
    ScopedVerbosity quiet(0);
    std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
    for (uint32_t i = 0; i < root->GetNumberOfChildAtoms(); i++) {
        MP4Atom* a = root->GetChildAtom(i);
        if (std::string(a->GetType()) == "mdat")
            continue;
        // Start and end form a half-open range of file offsets. The slice comes from the untouched
        // copy, not from the stream that the loop keeps writing to.
        Bytes expected(original.begin() + int64_t(a->GetStart()), original.begin() + int64_t(a->GetEnd()));
        Bytes written = writeAtEnd(*a, fx);
        EXPECT_EQ(written.size(), expected.size()) << a->GetType();
        if (written != expected) {
            // Finds the first differing byte for the message. If one side is a prefix of the
            // other, the result is the shorter length: 10 equal bytes against 12 expected gives
            // "byte 10 of 12".
            size_t at = 0;
            while (at < written.size() && at < expected.size() && written[at] == expected[at])
                at++;
            ADD_FAILURE() << path << ": '" << a->GetType() << "' differs at byte " << at << " of "
                          << expected.size();
        }
    }
}

TEST_P(EntryFiles, AudioTrackIsFoundBesideTheVideo)
{
    const Source& s = GetParam();
    std::string path = sourceFile(s);
    if (path.empty())
        GTEST_SKIP() << "ffmpeg cannot make " << s.name;
    REQUIRE_TOOLS("ffprobe");
    Reader r(testsupport::readBytes(path));
    ScopedVerbosity quiet(0);
    ASSERT_EQ(r.read(), "");

    uint32_t audio = r.file.FindTrackId(0, "soun");
    uint32_t video = r.file.FindTrackId(0, "vide");
    ASSERT_STREQ(r.file.GetTrackMediaDataName(audio), s.audioEntry);
    ASSERT_STREQ(r.file.GetTrackMediaDataName(video), s.videoEntry);

    // The entry's picture size and the first audio packet agree with ffprobe.
    std::string entry = std::string("mdia.minf.stbl.stsd.") + s.videoEntry;
    // Joined with a line break to match the probe's form, for example "64\n48".
    EXPECT_EQ(std::to_string(r.file.GetTrackIntegerProperty(video, (entry + ".width").c_str())) + "\n" +
                  std::to_string(r.file.GetTrackIntegerProperty(video, (entry + ".height").c_str())),
              probe(path, "v:0", "stream=width,height"));
    std::vector<Packet> packets = probePackets(path);
    ASSERT_FALSE(packets.empty());
    // Sample ids start at 1 and the packet list at 0, so both sides mean the same packet.
    EXPECT_EQ(r.sample(audio, 1).size(), packets[0].size);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, EntryFiles, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "mp4v_colour.mp4" becomes "mp4v_colour_mp4". The cast matters
                             // because isalnum is undefined for negative char values.
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// Fields changed through the library land where another reader looks for them.
TEST(EntryFields, AspectAndColourChangesAreSeenByAnotherReader)
{
    std::string path = sourceFile(source("mp4v_colour.mp4"));
    if (path.empty())
        GTEST_SKIP() << "ffmpeg cannot make the source";
    REQUIRE_TOOLS("ffprobe");
    // Pins the starting values, so that the final check can only pass through the edits below.
    ASSERT_EQ(probe(path, "v:0", "stream=sample_aspect_ratio,color_space,color_transfer,color_primaries"),
              "4:3\nbt709\nbt709\nbt709");

    Fixture fx(testsupport::readBytes(path), 2);
    ScopedVerbosity quiet(0);
    std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
    const char* entry = "moov.trak[0].mdia.minf.stbl.stsd.mp4v";
    // ASSERT_TRUE needs a function returning void, and on failure it leaves just this lambda. The
    // cast is unchecked, so the field must name an integer property.
    auto set = [&](const char* field, uint64_t value) {
        MP4Property* p = nullptr;
        ASSERT_TRUE(root->FindProperty((std::string(entry) + "." + field).c_str(), &p)) << field;
        static_cast<MP4IntegerProperty*>(p)->SetValue(value);
    };
    set("pasp.hSpacing", 16);
    set("pasp.vSpacing", 9);
    set("colr.primariesIndex", 9);
    set("colr.transferFunctionIndex", 16);
    set("colr.matrixIndex", 9);
    MP4Atom* moov = root->FindAtom("moov");
    // The movie is written over itself. Only values of fixed-width fields changed, so its size is
    // the same, nothing behind it is overwritten and the chunk offsets still point at the media
    // data.
    fx.file.SetPosition(moov->GetStart());
    moov->Write();

    std::string edited = scratchDir() + "/edited_colour.mp4";
    spit(edited, fx.stream.data);
    EXPECT_EQ(probe(edited, "v:0", "stream=sample_aspect_ratio,color_space,color_transfer,color_primaries"),
              "16:9\nbt2020nc\nsmpte2084\nbt2020");
}

namespace {

// Writes a file whose only track is a video track with a generated sample entry of the given
// type, holding the samples of the source's video track; fill sets the entry's codec fields.
template <typename Fill>
std::string rewrapVideo(const std::string& sourcePath, const char* type, const char* outName, Fill fill)
{
    // The entry path is built once from type and used on both files, so the source's own entry
    // must have the same type as the generated one.
    Reader r(testsupport::readBytes(sourcePath));
    EXPECT_EQ(r.read(), "");
    uint32_t from = r.file.FindTrackId(0, "vide");
    std::string entry = std::string("mdia.minf.stbl.stsd.") + type;
    // Keeping the source's time scale lets sample durations be copied without conversion.
    uint32_t timeScale = uint32_t(r.file.GetTrackIntegerProperty(from, "mdia.mdhd.timeScale"));
    uint64_t width = r.file.GetTrackIntegerProperty(from, (entry + ".width").c_str());
    uint64_t height = r.file.GetTrackIntegerProperty(from, (entry + ".height").c_str());

    std::string out = scratchDir() + "/" + outName;
    StdioStream disk(out, "w+b");
    Writer w(StdioStream::callbacks(), &disk);
    noThrow([&] {
        uint32_t id = w.file.AddTrack("vide", timeScale);
        w.file.AddChildAtom(w.atom(id, "mdia.minf"), "vmhd");
        MP4Atom* stsd = w.atom(id, "mdia.minf.stbl.stsd");
        MP4Atom* made = w.file.AddChildAtom(stsd, type);
        MP4Property* count = nullptr;
        stsd->FindProperty("stsd.entryCount", &count);
        // Readers take the number of entries from this field, so it must match the single child
        // added above.
        setForced(static_cast<MP4IntegerProperty*>(count), 1);
        std::string base = w.trakPath(id, entry.c_str());
        w.file.SetIntegerProperty((base + ".width").c_str(), width);
        w.file.SetIntegerProperty((base + ".height").c_str(), height);
        // Runs after the entry exists and has its size, and before any sample is written. base is
        // the entry's full path in the new file, while from is the track id in the source.
        fill(w, r, made, from, base);
        for (uint32_t i = 1; i <= r.file.GetTrack(from)->GetNumberOfSamples(); i++) {
            uint64_t duration = 0;
            Bytes sample = r.sample(from, i, nullptr, &duration);
            w.write(id, sample, duration);
        }
        w.file.Close(1);
    });
    return out;
}

std::string decodedVideo(const std::string& path)
{
    // Hashes the decoded pictures, so equal strings mean equal pictures even though the containers
    // differ. The map option leaves out the audio, which only the source has.
    return trimmed(capture("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -f md5 -"));
}

} // namespace

// A generated entry with the source's codec configuration decodes to the same pictures.
TEST(EntryFields, GeneratedVisualEntriesDecodeLikeTheirSource)
{
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ScopedVerbosity quiet(0);

    std::string mpeg4 = sourceFile(source("mp4v.mp4"));
    ASSERT_FALSE(mpeg4.empty());
    std::string mp4v = rewrapVideo(mpeg4, "mp4v", "generated_mp4v.mp4",
                                   [](Writer& w, Reader& r, MP4Atom* entry, uint32_t from, const std::string& base) {
        w.file.SetIntegerProperty((base + ".esds.decConfigDescr.objectTypeId").c_str(), 0x20);
        w.file.SetIntegerProperty((base + ".esds.decConfigDescr.streamType").c_str(), 4);
        w.file.SetIntegerProperty((base + ".esds.slConfigDescr.predefined").c_str(), 2);
        uint8_t* config = nullptr;
        uint32_t size = 0;
        r.file.GetTrackBytesProperty(from, "mdia.minf.stbl.stsd.mp4v.esds.decConfigDescr.decSpecificInfo.info",
                                     &config, &size);
        MP4Property* dsi = nullptr;
        ASSERT_TRUE(entry->FindProperty("mp4v.esds.decConfigDescr.decSpecificInfo", &dsi));
        // The path looked up next runs through the descriptor added here, so this order is
        // required.
        static_cast<MP4DescriptorProperty*>(dsi)->AddDescriptor(0x05);
        MP4Property* info = nullptr;
        ASSERT_TRUE(entry->FindProperty("mp4v.esds.decConfigDescr.decSpecificInfo.info", &info));
        static_cast<MP4BytesProperty*>(info)->SetValue(config, size);
        // The buffer belongs to the caller and is released with the library's own function, after
        // its last use.
        MP4Free(config);
    });
    EXPECT_EQ(probe(mp4v, "v:0", "stream=codec_name,width,height"), "mpeg4\n64\n48");
    EXPECT_EQ(decodedVideo(mp4v), decodedVideo(mpeg4));

    std::string h263 = sourceFile(source("s263.3gp"));
    ASSERT_FALSE(h263.empty());
    // Nothing is filled in: H.263 pictures carry their format in their own headers, so the decoder
    // needs no configuration from the entry.
    std::string s263 = rewrapVideo(h263, "s263", "generated_s263.mp4",
                                   [](Writer&, Reader&, MP4Atom*, uint32_t, const std::string&) {});
    EXPECT_EQ(probe(s263, "v:0", "stream=codec_name,width,height"), "h263\n176\n144");
    EXPECT_EQ(decodedVideo(s263), decodedVideo(h263));
}

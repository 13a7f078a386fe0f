// Atom trees of files made by other tools: every top-level atom but the media data must be
// written back byte for byte, and an edited movie must still read correctly elsewhere.

#include "AtomTestSupport.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace mp4kit::impl;
using namespace mp4test;
using testsupport::haveTool;
using testsupport::haveTool;

namespace {

// A directory of this process's own for the fixtures, removed when the process ends.
struct WorkDir {
    // Stays empty when mkdtemp fails. The destructor then removes nothing and fixture() returns
    // "", so the tests skip.
    std::string path;
    WorkDir()
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated buffer.
        // The characters are copied into a vector and the terminator added by hand.
        std::string tmpl = testing::TempDir() + "atom_files_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (const char* made = mkdtemp(buf.data()))
            path = made;
    }
    ~WorkDir()
    {
        if (!path.empty()) {
            // The overload with an error_code reports a failure instead of throwing; an exception
            // leaving a destructor would end the process.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

// The static is built on the first call and destroyed at normal exit, so the tests of one process
// share one directory and can reuse each other's fixtures.
std::string workDir()
{
    static WorkDir dir;
    return dir.path;
}

bool run(const std::string& cmd)
{
    // The redirections keep tool output out of the test log. A missing program or a non-zero exit
    // code makes the result false.
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns what the command prints on stdout, or "" if the pipe cannot be opened. The exit status
// is not reported, so callers judge by the text alone.
std::string capture(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof(buf), p))
        out.append(buf, n);
    pclose(p);
    // Line ends at the tail are dropped so that the result compares equal to a plain string:
    // "Tagged\n" becomes "Tagged".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A file that cannot be opened gives an empty result and no error. fixture() uses that to see
// whether a file has been made yet.
Bytes slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const Bytes& data)
{
    // The stream closes when the function returns, so the whole file is on disk before an external
    // tool opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Sound source shared by the fixtures: mono at 44100 Hz, ffmpeg's default rate for this filter.
// The two seconds match the chapter list, which ends at 2000 ms.
const char* kSine = "-f lavfi -i sine=frequency=440:duration=2";

// Makes the named fixture once; returns its path, or "" when a tool is missing or fails.
std::string fixture(const std::string& name)
{
    std::string dir = workDir();
    if (dir.empty())
        return "";
    std::string path = dir + "/" + name;
    if (slurp(path).size() > 0)
        return path;
    // -nostdin stops ffmpeg from reading the test's own input. -y overwrites without asking, which
    // matters for cover.png: two fixtures write it, one in red and one in blue.
    std::string ff = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ");
    // A name that no branch below handles leaves this false, so the caller gets "" and skips.
    bool ok = false;
    if (name == "aac_chapters.m4a") {
        std::string meta = dir + "/chapters.txt";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before ffmpeg reads it. With a time base of 1/1000 the second chapter starts at
        // 1 s.
        std::ofstream(meta) << ";FFMETADATA1\ntitle=Tagged\nartist=Someone\nalbum=Album\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
        // Input 0 is the sine and input 1 the text file: streams come from the first, tags and
        // chapters from the second. -ac 2 turns the mono source into the two channels the tree
        // test expects.
        ok = haveTool("ffmpeg") && run(ff + kSine + " -i " + meta +
                                       " -map 0 -map_metadata 1 -map_chapters 1 -ac 2 -c:a aac -b:a 96k " + path);
    } else if (name == "alac.m4a") {
        ok = haveTool("ffmpeg") &&
             run(ff + kSine + " -ac 2 -c:a alac -metadata title=Lossless -metadata comment=Note " + path);
    } else if (name == "aac.mov") {
        // A QuickTime language code the ISO packing can carry (the default 0x7FFF cannot).
        ok = haveTool("ffmpeg") && run(ff + kSine + " -ac 2 -c:a aac -metadata:s:a:0 language=eng -f mov " + path);
    } else if (name == "alac.mov") {
        ok = haveTool("ffmpeg") && run(ff + kSine + " -ac 1 -c:a alac -metadata:s:a:0 language=eng -f mov " + path);
    } else if (name == "flac.mp4") {
        // -strict -2 admits features that ffmpeg marks as experimental, as some versions do with
        // FLAC in MP4.
        ok = haveTool("ffmpeg") && run(ff + kSine + " -c:a flac -strict -2 " + path);
    } else if (name == "opus.mp4") {
        // An ffmpeg built without libopus fails here, and the test is skipped, not failed.
        ok = haveTool("ffmpeg") && run(ff + kSine + " -c:a libopus " + path);
    } else if (name == "ac3.mp4") {
        ok = haveTool("ffmpeg") && run(ff + kSine + " -c:a ac3 " + path);
    } else if (name == "sowt.mov" || name == "in24.mov" || name == "fl32.mov") {
        // The last arm needs no test of its own, because the enclosing condition lets through just
        // these three names.
        const char* codec = name == "sowt.mov" ? "pcm_s16le" : name == "in24.mov" ? "pcm_s24le" : "pcm_f32le";
        ok = haveTool("ffmpeg") &&
             run(ff + kSine + " -c:a " + codec + " -metadata:s:a:0 language=eng -f mov " + path);
    } else if (name == "faststart.m4a") {
        // With faststart the movie atom comes before the media data, so the round trip also covers
        // that order.
        ok = haveTool("ffmpeg") && run(ff + kSine + " -c:a aac -movflags +faststart " + path);
    } else if (name == "cover.m4a") {
        // The picture must exist before the second command maps it in as an attached picture; &&
        // keeps that order and stops at the first failure.
        std::string cover = dir + "/cover.png";
        ok = haveTool("ffmpeg") && run(ff + "-f lavfi -i color=c=red:s=16x16 -frames:v 1 " + cover) &&
             run(ff + kSine + " -i " + cover + " -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic " + path);
    } else if (name == "tagged.m4a") {
        // Built in steps: plain audio, then the picture, then a tagged copy by AtomicParsley. The
        // tags are thus laid out by a tool other than ffmpeg, including a freeform item from
        // --rDNSatom.
        std::string plain = dir + "/plain.m4a";
        std::string cover = dir + "/cover.png";
        ok = haveTool("ffmpeg") && haveTool("AtomicParsley") && run(ff + kSine + " -c:a aac " + plain) &&
             run(ff + "-f lavfi -i color=c=blue:s=16x16 -frames:v 1 " + cover) &&
             run("AtomicParsley " + plain + " --title 'Über' --artist AP --genre Rock --tracknum 3/9 --disk 1/2"
                 " --comment 'c' --artwork " + cover + " --rDNSatom 'x' name=FREEFORM domain=org.example"
                 " --output " + path);
    }
    return ok ? path : "";
}

// Reads a file's tree and writes every top-level atom but 'mdat' after the file's end; each
// must come out as it was read.
void expectTopLevelAtomsRoundTrip(const std::string& path)
{
    // Kept apart from the fixture as the reference to compare with, because the fixture's stream
    // grows with every atom written.
    Bytes original = slurp(path);
    ASSERT_FALSE(original.empty());
    Fixture fx(original, 2);
    ScopedVerbosity quiet(0);
    std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
    ASSERT_NE(root->FindAtom("moov.mvhd"), nullptr);
    for (uint32_t i = 0; i < root->GetNumberOfChildAtoms(); i++) {
        MP4Atom* a = root->GetChildAtom(i);
        if (std::string(a->GetType()) == "mdat")
            continue;
        // Cut out before the atom is written, since writing gives the atom a new start and end.
        Bytes expected(original.begin() + int64_t(a->GetStart()), original.begin() + int64_t(a->GetEnd()));
        Bytes written = writeAtEnd(*a, fx);
        EXPECT_EQ(written.size(), expected.size()) << a->GetType();
        if (written != expected) {
            // Finds the first difference, counted from the atom's own header. If one side is
            // merely a shorter copy of the other, this stops at the shorter length: 100 bytes
            // against 108 give 100.
            size_t at = 0;
            while (at < written.size() && at < expected.size() && written[at] == expected[at])
                at++;
            ADD_FAILURE() << path << ": '" << a->GetType() << "' differs at byte " << at;
        }
    }
}

} // namespace

// The parameter is a fixture name. Instantiated tests are registered under "Tools/AtomFiles", so
// they do not clash with the plain tests below that use the same suite name.
class AtomFiles : public testing::TestWithParam<const char*> {};

TEST_P(AtomFiles, TopLevelAtomsAreWrittenBackByteForByte)
{
    std::string path = fixture(GetParam());
    if (path.empty())
        GTEST_SKIP() << "fixture tools not available";
    expectTopLevelAtomsRoundTrip(path);
}

INSTANTIATE_TEST_SUITE_P(Tools, AtomFiles,
                         testing::Values("aac_chapters.m4a", "alac.m4a", "aac.mov", "alac.mov", "tagged.m4a",
                                         "flac.mp4", "opus.mp4", "ac3.mp4", "sowt.mov", "in24.mov", "fl32.mov",
                                         "faststart.m4a", "cover.m4a"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             // Test names may hold just letters, digits and underscores, so
                             // "alac.m4a" becomes "alac_m4a". The cast is needed because isalnum
                             // is undefined for negative char values.
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

TEST(AtomFiles, TreeOfAnAacFileWithChaptersAndTags)
{
    std::string path = fixture("aac_chapters.m4a");
    if (path.empty())
        GTEST_SKIP() << "ffmpeg not available";
    ScopedVerbosity quiet(0);
    ReadTree t(slurp(path));

    // integer() returns all ones for a path that is not found, so a lost property shows up as a
    // mismatch.
    EXPECT_EQ(t.integer("moov.trak.mdia.minf.stbl.stsd.mp4a.channels"), 2u);
    // The rate is 16.16 fixed point: 44100 << 16 is 2890137600, which fits in 32 bits only when
    // unsigned, hence the suffix.
    EXPECT_EQ(t.integer("moov.trak.mdia.minf.stbl.stsd.mp4a.timeScale"), 44100u << 16);
    EXPECT_EQ(t.integer("moov.trak.mdia.minf.stbl.stsd.entryCount"), 1u);
    EXPECT_STREQ(t.property<MP4StringProperty>("moov.trak.mdia.hdlr.handlerType")->GetValue(), "soun");
    EXPECT_STREQ(t.property<MP4StringProperty>("moov.trak[1].mdia.hdlr.handlerType")->GetValue(), "text");
    EXPECT_NE(t.find("moov.trak[1].mdia.minf.gmhd.text"), nullptr);
    EXPECT_NE(dynamic_cast<MP4TextAtom*>(t.find("moov.trak[1].mdia.minf.stbl.stsd.text")), nullptr);

    // The audio track refers to the chapter track; the Nero list holds the same two chapters.
    EXPECT_EQ(t.integer("moov.trak.tref.chap.entryCount"), 1u);
    // The reference holds a track ID, not a position, so it is compared with the ID in the second
    // track's header.
    EXPECT_EQ(t.integer("moov.trak.tref.chap.entries.trackId"), t.integer("moov.trak[1].tkhd.trackId"));
    EXPECT_EQ(t.integer("moov.udta.chpl.chaptercount"), 2u);
    MP4Property* titles = t.property("moov.udta.chpl.chapters.title");
    ASSERT_NE(titles, nullptr);
    EXPECT_STREQ(static_cast<MP4StringProperty*>(titles)->GetValue(1), "Two");
    // Index 1 is the second chapter. It starts at 1 s, and 'chpl' counts in units of 100 ns, which
    // gives 10000000.
    EXPECT_EQ(static_cast<MP4IntegerProperty*>(t.property("moov.udta.chpl.chapters.starttime"))->GetValue(1),
              10000000u);

    // Items: each child of 'ilst' is an item holding one 'data' atom.
    MP4Atom* nam = t.find("moov.udta.meta.ilst.\xA9nam");
    ASSERT_NE(dynamic_cast<MP4ItemAtom*>(nam), nullptr);
    auto* data = dynamic_cast<MP4DataAtom*>(nam->FindChildAtom("data"));
    ASSERT_NE(data, nullptr);
    auto* value = static_cast<MP4BytesProperty*>(t.property("moov.udta.meta.ilst.\xA9nam.data.metadata"));
    // The value is raw bytes without a terminator, so the string is built from pointer and length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value->PeekValue()), value->GetValueSize()), "Tagged");
}

TEST(AtomFiles, EditedMovieStillReadsWithAnIndependentTool)
{
    std::string path = fixture("aac_chapters.m4a");
    if (path.empty() || !haveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg not available";
    Bytes original = slurp(path);
    Fixture fx(original, 2);
    ScopedVerbosity quiet(0);
    std::unique_ptr<MP4RootAtom> root(MP4ReadRootAtom(fx.file));
    MP4Atom* moov = root->FindAtom("moov");
    ASSERT_NE(moov, nullptr);
    // The movie follows the media data, so it can grow without moving any chunk.
    uint64_t moovStart = moov->GetStart();
    // The edited file is put together from the bytes before 'moov' and the new 'moov'; that is
    // complete only if nothing follows the movie.
    ASSERT_EQ(moov->GetEnd(), original.size());

    MP4Property* p = nullptr;
    ASSERT_TRUE(root->FindProperty("moov.udta.meta.ilst.\xA9nam.data.metadata", &p));
    const std::string title = "A considerably longer title";
    static_cast<MP4BytesProperty*>(p)->SetValue(reinterpret_cast<const uint8_t*>(title.data()),
                                                 uint32_t(title.size()));
    Bytes edited = Bytes(original.begin(), original.begin() + int64_t(moovStart)) + writeAtEnd(*moov, fx);
    // The new title has 27 bytes and "Tagged" has 6, so the file must grow by exactly 21. Another
    // difference would mean that something besides the title changed size.
    EXPECT_EQ(edited.size(), original.size() + title.size() - 6);

    std::string out = workDir() + "/edited.m4a";
    spit(out, edited);
    // nw=1:nk=1 prints bare values without section wrappers or keys, so the output can be compared
    // directly. -count_packets is what fills in nb_read_packets.
    auto probe = [](const std::string& file, const char* entries) {
        return capture("ffprobe -v error -count_packets -show_entries " + std::string(entries) +
                       " -of default=nw=1:nk=1 " + file);
    };
    EXPECT_EQ(probe(out, "format_tags=title"), title);
    EXPECT_EQ(probe(out, "stream=nb_read_packets"), probe(path, "stream=nb_read_packets"));
    EXPECT_EQ(capture("ffprobe -v error -show_chapters -of csv " + out), capture("ffprobe -v error -show_chapters -of csv " + path));
    // Hashes the decoded audio. Equal sums show that the sample tables in the rewritten movie
    // still lead to the same media data.
    EXPECT_EQ(capture("ffmpeg -v error -i " + out + " -f md5 -"), capture("ffmpeg -v error -i " + path + " -f md5 -"));
    if (haveTool("AtomicParsley")) {
        std::string tags = capture("AtomicParsley " + out + " -t");
        EXPECT_NE(tags.find("Atom \"\xC2\xA9nam\" contains: " + title), std::string::npos) << tags;
        // The artist was not edited and must survive. The literal is split because 'A' is a hex
        // digit and would otherwise be read as part of the \xA9 escape.
        EXPECT_NE(tags.find("Atom \"\xC2\xA9" "ART\" contains: Someone"), std::string::npos) << tags;
    }
}

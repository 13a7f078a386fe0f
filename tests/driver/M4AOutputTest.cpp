// End-to-end runs of the program's main job, M4A output, checked with independent tools
// (ffprobe, ffmpeg, AtomicParsley) and with a box reader of the test's own: the layout of the
// optimised and the directly written file, gapless signalling, lossless and HE encodes, tags,
// artwork and chapters, the time order of the copied chunks, write errors and Ctrl-C.

#include "tests/driver/GeneratedAudio.h"
#include "tests/support/Files.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <vector>

using namespace testsupport;
using namespace drivertest;

namespace {

std::string decode(const ScratchDir& dir, const std::string& name, const std::string& format)
{
    Result r = runShell(dir, "ffmpeg -v error -y -i " + name + " -map 0:a -f " + format + " " + name + ".pcm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return readText(dir.path() / (name + ".pcm"));
}

std::vector<float> firstChannel(const ScratchDir& dir, const std::string& name)
{
    std::string raw = name + ".f32";
    Result r = runShell(dir, "ffmpeg -v error -y -i " + name + " -map 0:a -af 'pan=mono|c0=c0' -f f32le " + raw);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string bytes = readText(dir.path() / raw);
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

std::string probe(const ScratchDir& dir, const std::string& arguments)
{
    Result r = runShell(dir, "ffprobe -v error " + arguments);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
}

// ---- a box reader that shares nothing with the program ----

uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

uint64_t be64(const std::string& s, size_t at) { return uint64_t(be32(s, at)) << 32 | be32(s, at + 4); }

struct Box {
    std::string type;
    size_t offset = 0; // of the header
    size_t size = 0;
    size_t body = 0; // offset of the body
    size_t end() const { return offset + size; }
};

std::vector<Box> boxesIn(const std::string& file, size_t from, size_t to)
{
    std::vector<Box> out;
    while (from + 8 <= to) {
        Box b;
        b.offset = from;
        b.size = be32(file, from);
        b.type = file.substr(from + 4, 4);
        b.body = from + 8;
        if (b.size == 1) {
            b.size = size_t(be64(file, from + 8));
            b.body += 8;
        } else if (b.size == 0) {
            b.size = to - from;
        }
        if (b.size < 8 || b.offset + b.size > to)
            break;
        out.push_back(b);
        from += b.size;
    }
    return out;
}

std::vector<Box> children(const std::string& file, const Box& b)
{
    size_t skip = b.type == "meta" ? 4 : b.type == "stsd" ? 8 : 0;
    return boxesIn(file, b.body + skip, b.end());
}

std::vector<std::string> topLevel(const std::string& file)
{
    std::vector<std::string> types;
    for (const Box& b : boxesIn(file, 0, file.size()))
        types.push_back(b.type);
    return types;
}

// The boxes at a dotted path, "moov.trak.mdia": every match of the last part below the first
// match of each earlier part, except that every "trak" is followed.
std::vector<Box> findAll(const std::string& file, const std::vector<Box>& level, const std::string& path)
{
    size_t dot = path.find('.');
    std::string name = path.substr(0, dot);
    std::vector<Box> found;
    for (const Box& b : level) {
        if (b.type != name)
            continue;
        if (dot == std::string::npos) {
            found.push_back(b);
            continue;
        }
        for (const Box& inner : findAll(file, children(file, b), path.substr(dot + 1)))
            found.push_back(inner);
        if (name != "trak")
            break;
    }
    return found;
}

std::vector<Box> findAll(const std::string& file, const std::string& path)
{
    return findAll(file, boxesIn(file, 0, file.size()), path);
}

// One chunk of a track: where it lies and when it starts, in seconds.
struct Chunk {
    uint64_t offset;
    double start;
    size_t track;
};

// Every chunk of every track, from the chunk offset, sample-to-chunk and time-to-sample tables.
std::vector<Chunk> chunksOf(const std::string& file)
{
    std::vector<Chunk> chunks;
    std::vector<Box> traks = findAll(file, "moov.trak");
    for (size_t t = 0; t < traks.size(); ++t) {
        std::vector<Box> inTrak = children(file, traks[t]);
        Box mdhd = findAll(file, inTrak, "mdia.mdhd").at(0);
        double scale = file[mdhd.body] == 1 ? be32(file, mdhd.body + 20) : be32(file, mdhd.body + 12);
        std::vector<Box> stco = findAll(file, inTrak, "mdia.minf.stbl.stco");
        EXPECT_EQ(stco.size(), 1u);
        Box stsc = findAll(file, inTrak, "mdia.minf.stbl.stsc").at(0);
        Box stts = findAll(file, inTrak, "mdia.minf.stbl.stts").at(0);
        std::vector<uint64_t> sampleStart{0};
        for (uint32_t e = 0, n = be32(file, stts.body + 4); e < n; ++e)
            for (uint32_t k = 0; k < be32(file, stts.body + 8 + 8 * e); ++k)
                sampleStart.push_back(sampleStart.back() + be32(file, stts.body + 12 + 8 * e));
        uint32_t chunkCount = be32(file, stco[0].body + 4), stscCount = be32(file, stsc.body + 4);
        uint64_t sample = 0;
        for (uint32_t c = 1, e = 0; c <= chunkCount; ++c) {
            while (e + 1 < stscCount && be32(file, stsc.body + 8 + 12 * (e + 1)) <= c)
                ++e;
            chunks.push_back({be32(file, stco[0].body + 4 + 4 * c), double(sampleStart.at(sample)) / scale, t});
            sample += be32(file, stsc.body + 12 + 12 * e);
        }
    }
    return chunks;
}

// The elementary stream descriptor's bit rates, found by its decoder-configuration tag.
bool esdsBitrates(const std::string& file, uint32_t* maxRate, uint32_t* avgRate)
{
    std::vector<Box> entry = findAll(file, "moov.trak.mdia.minf.stbl.stsd.mp4a");
    if (entry.empty())
        return false;
    std::vector<Box> esds = boxesIn(file, entry[0].body + 28, entry[0].end());
    if (esds.empty() || esds[0].type != "esds")
        return false;
    for (size_t p = esds[0].body + 4; p + 18 < esds[0].end(); ++p) {
        // Tag 4 with a one-byte length or a padded four-byte one, object type 0x40.
        size_t lengthBytes = 1;
        while (lengthBytes < 4 && uint8_t(file[p + lengthBytes]) & 0x80)
            ++lengthBytes;
        if (file[p] == 4 && file[p + 1 + lengthBytes] == 0x40) {
            size_t rates = p + 1 + lengthBytes + 5;
            *maxRate = be32(file, rates);
            *avgRate = be32(file, rates + 4);
            return true;
        }
    }
    return false;
}

const std::string kInputFormat = "-r 44100 -c 2 -b 16";
const std::string kSweep = "synth 1.2 sine 200-4000 vol 0.5";
constexpr size_t kSweepFrames = 52920;

TEST(M4A, DefaultEncodeIsGaplessTrueVbrWithTheMovieFirst)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    makeTone(dir, "in.wav", kInputFormat, kSweep);
    Result r = runLorv(dir, "in.wav");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("AAC-LC Encoder, TVBR q90, Quality 96"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Optimizing...done\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Optimizing...done\nOptimizing"), std::string::npos) << r.err;

    std::string file = readText(dir.path() / "in.m4a");
    EXPECT_EQ(topLevel(file), (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
    // Every chunk lies in the media data, the first one at its start.
    std::vector<Box> top = boxesIn(file, 0, file.size());
    std::vector<Chunk> chunks = chunksOf(file);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].offset, top[3].body);
    for (const Chunk& c : chunks)
        EXPECT_TRUE(c.offset >= top[3].body && c.offset < top[3].end());

    Result warnings = runShell(dir, "ffprobe -v warning -show_entries stream=codec_name,profile,sample_rate,channels "
                                    "-of csv=p=0 in.m4a");
    EXPECT_EQ(warnings.err, "");
    EXPECT_EQ(warnings.out, "aac,LC,44100,2\n");
    std::string smpb = probe(dir, "-show_entries format_tags=iTunSMPB -of csv=p=0 in.m4a");
    // Priming 2112 and the input's frame count as valid frames.
    ASSERT_GE(smpb.size(), 44u);
    EXPECT_EQ(smpb.substr(0, 19), " 00000000 00000840 ") << smpb;
    EXPECT_EQ(smpb.substr(28, 16), "000000000000CEB8") << smpb;
    EXPECT_TRUE(findAll(file, "moov.trak.edts").empty());

    // The priming is dropped by the decoder, and the audio starts where the input starts.
    std::vector<float> reference = firstChannel(dir, "in.wav");
    std::vector<float> decoded = firstChannel(dir, "in.m4a");
    EXPECT_GE(decoded.size(), kSweepFrames);
    EXPECT_LT(decoded.size(), kSweepFrames + 1024);
    EXPECT_EQ(bestLag(reference, decoded, 4096), 0);

    // The decoder configuration carries the bit rates: the average as reported, the peak above it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(Overall bitrate: ([0-9.]+)kbps)"))) << r.err;
    uint32_t maxRate = 0, avgRate = 0;
    ASSERT_TRUE(esdsBitrates(file, &maxRate, &avgRate));
    EXPECT_NEAR(double(avgRate), std::stod(m[1]) * 1000, 1.0);
    EXPECT_GE(maxRate, avgRate);
    EXPECT_LT(maxRate, 320000u);
}

TEST(M4A, GaplessModesChooseTheSignalling)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    makeTone(dir, "in.wav", kInputFormat, kSweep);
    std::vector<float> reference = firstChannel(dir, "in.wav");
    struct Case {
        int mode;
        bool smpb;
        bool editList;
    } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string name = 'g' + std::to_string(c.mode) + ".m4a";
        Result r = runLorv(dir, "--gapless-mode " + std::to_string(c.mode) + " in.wav -o " + name);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string file = readText(dir.path() / name);
        EXPECT_EQ(probe(dir, "-show_entries format_tags=iTunSMPB -of csv=p=0 " + name).size() > 2, c.smpb);
        std::vector<Box> elst = findAll(file, "moov.trak.edts.elst");
        ASSERT_EQ(elst.size(), c.editList ? 1u : 0u);
        EXPECT_EQ(findAll(file, "moov.trak.mdia.minf.stbl.sgpd").size(), c.editList ? 1u : 0u);
        if (c.editList) {
            // One edit: the input's frames, starting behind the priming.
            ASSERT_EQ(be32(file, elst[0].body + 4), 1u);
            EXPECT_EQ(be32(file, elst[0].body + 8), kSweepFrames);
            EXPECT_EQ(be32(file, elst[0].body + 12), 2112u);
            EXPECT_EQ(probe(dir, "-show_entries stream=duration_ts -of csv=p=0 " + name), "52920\n");
        }
        EXPECT_EQ(bestLag(reference, firstChannel(dir, name), 4096), 0);
    }
}

TEST(M4A, AlacIsLosslessAndHeKeepsTheInputRate)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    for (int bits : {16, 24}) {
        makeTone(dir, "in.wav", "-r 48000 -c 2 -b " + std::to_string(bits), "synth 0.7 pinknoise vol 0.7");
        std::string format = bits == 16 ? "s16le" : "s24le";
        std::string expected = decode(dir, "in.wav", format);
        for (const char* layout : {"", "--no-optimize "}) {
            SCOPED_TRACE(std::to_string(bits) + " " + layout);
            Result r = runLorv(dir, std::string("-A ") + layout + "in.wav");
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(decode(dir, "in.m4a", format) == expected);
            std::string file = readText(dir.path() / "in.m4a");
            EXPECT_EQ(findAll(file, "moov").size(), 1u);
            EXPECT_TRUE(findAll(file, "moov.trak.mdia.minf.stbl.stsd.mp4a").empty());
            Result items = runShell(dir, "AtomicParsley in.m4a -t");
            EXPECT_NE(items.out.find("Apple Lossless Encoder"), std::string::npos) << items.out;
            EXPECT_EQ(items.out.find("Encoding Params"), std::string::npos) << items.out;
        }
    }

    makeTone(dir, "in.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 300 vol 0.5");
    Result he = runLorv(dir, "--he in.wav");
    ASSERT_EQ(he.code, 0) << he.err;
    EXPECT_EQ(probe(dir, "-show_entries stream=profile,sample_rate -of csv=p=0 in.m4a"), "HE-AAC,44100\n");
    std::string pcm = decode(dir, "in.m4a", "s16le");
    EXPECT_GE(pcm.size(), 44100u * 4);
    EXPECT_NE(runShell(dir, "AtomicParsley in.m4a -t").out.find("Encoding Params"), std::string::npos);
}

TEST(M4A, TagsArtworkAndChaptersReachTheTools)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    makeTone(dir, "in.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 200-4000 vol 0.5");
    ASSERT_EQ(runShell(dir, "ffmpeg -v error -f lavfi -i color=red:s=32x32 -frames:v 1 art.png").code, 0);
    std::ofstream(dir.path() / "chapters.txt") << "00:00:00.000 Intro\n00:00:01.000 Middle part\n00:00:02.500 End\n";
    Result r = runLorv(dir, "--title 'My Title' --artist 'Some Artist' --album 'An Album' --track 3/12 "
                            "--artwork art.png --chapter chapters.txt in.wav");
    ASSERT_EQ(r.code, 0) << r.err;

    std::string items = runShell(dir, "AtomicParsley in.m4a -t").out;
    for (const char* item : {"Atom \"\xC2\xA9nam\" contains: My Title", "Atom \"\xC2\xA9" "ART\" contains: Some Artist",
                             "Atom \"\xC2\xA9" "alb\" contains: An Album", "Atom \"trkn\" contains: 3 of 12",
                             "Atom \"covr\" contains: 1 piece of artwork", "Encoding Params", "iTunSMPB"})
        EXPECT_NE(items.find(item), std::string::npos) << item << "\n" << items;
    // The stored image is the file given, byte for byte.
    ASSERT_EQ(runShell(dir, "AtomicParsley in.m4a -E").code, 0);
    EXPECT_TRUE(readText(dir.path() / "in_artwork_1.png") == readText(dir.path() / "art.png"));

    EXPECT_EQ(probe(dir, "-show_chapters -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 in.m4a"),
              "0.000000,1.000000,Intro\n1.000000,2.500000,Middle part\n2.500000,3.000000,End\n");

    // With the chapter track beside the audio, the chunks of both follow each other in time.
    std::string file = readText(dir.path() / "in.m4a");
    std::vector<Chunk> chunks = chunksOf(file);
    std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
    ASSERT_GT(std::count_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.track == 1; }), 1);
    for (size_t i = 1; i < chunks.size(); ++i)
        EXPECT_LE(chunks[i - 1].start, chunks[i].start) << i;
    EXPECT_EQ(topLevel(file), (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
}

TEST(M4A, ChapterFileReplacesTheInputsChapters)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    makeTone(dir, "a.wav", kInputFormat, "synth 1.5 sine 440 vol 0.5");
    makeTone(dir, "b.wav", kInputFormat, "synth 2 sine 660 vol 0.5");
    std::string chapters = "-show_chapters -show_entries chapter=start_time:chapter_tags=title -of csv=p=0 ";
    ASSERT_EQ(runLorv(dir, "--concat a.wav b.wav -o joined.m4a").code, 0);
    EXPECT_EQ(probe(dir, chapters + "joined.m4a"), "0.000000,\n1.500000,\n");

    // A chapter that starts beyond the end is left out with a warning.
    std::ofstream(dir.path() / "list.txt") << "00:00:00.000 One\n00:00:01.000 Two\n00:00:09.000 Beyond\n";
    Result r = runLorv(dir, "--concat --chapter list.txt a.wav b.wav -o listed.m4a");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: 1 chapter(s) starting at or after the end"), std::string::npos) << r.err;
    EXPECT_EQ(probe(dir, chapters + "listed.m4a"), "0.000000,One\n1.000000,Two\n");

    // A chapter file without entries clears the chapters.
    std::ofstream(dir.path() / "none.txt") << "# nothing\n";
    ASSERT_EQ(runLorv(dir, "--concat --chapter none.txt a.wav b.wav -o none.m4a").code, 0);
    EXPECT_EQ(probe(dir, chapters + "none.m4a"), "");
}

TEST(M4A, TrimmedConcatKeepsTheChaptersOfItsWindow)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    makeTone(dir, "a.wav", kInputFormat, "synth 1 sine 440 vol 0.5");
    makeTone(dir, "b.wav", kInputFormat, "synth 1.5 sine 660 vol 0.5");
    makeTone(dir, "c.wav", kInputFormat, "synth 2 sine 880 vol 0.5");
    std::string chapters = "-show_chapters -show_entries chapter=start_time,end_time -of csv=p=0 ";
    // The parts span 0-1, 1-2.5 and 2.5-4.5 s: the first lies before the window, the last is
    // cut at its end.
    Result r = runLorv(dir, "--concat --start 1.2 --end 3.5 a.wav b.wav c.wav -o window.m4a");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(probe(dir, chapters + "window.m4a"), "0.000000,1.300000,\n1.300000,2.300000,\n");

    // Silence in front belongs to the first chapter.
    r = runLorv(dir, "--concat --delay 1 a.wav b.wav c.wav -o delayed.m4a");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(probe(dir, chapters + "delayed.m4a"), "0.000000,2.000000,\n2.000000,3.500000,\n3.500000,5.500000,\n");
}

TEST(M4A, UnknownItemCodeOfTagIsReportedNotStored)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    makeTone(dir, "in.wav", kInputFormat, "synth 0.5 sine 440 vol 0.5");
    Result r = runLorv(dir, "--tag xyzw:dropped --tag cmt:kept in.wav -o tagged.m4a");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: --tag xyzw: not a known item, so it is not stored"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("WARNING", r.err.find("WARNING") + 1), std::string::npos) << "once only: " << r.err;
    EXPECT_EQ(probe(dir, "-show_entries format_tags=comment -of csv=p=0 tagged.m4a"), "kept\n");
    EXPECT_EQ(readText(dir.path() / "tagged.m4a").find("dropped"), std::string::npos);
}

std::string packetHashes(const ScratchDir& dir, const std::string& name)
{
    return probe(dir, "-select_streams a -show_entries packet=pts,size,data_hash -show_data_hash MD5 -of csv " + name);
}

TEST(M4A, NoOptimizeKeepsTheMovieBehindTheMediaWithTheSamePackets)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    makeTone(dir, "in.wav", kInputFormat, kSweep);
    ASSERT_EQ(runLorv(dir, "--title T in.wav -o moved.m4a").code, 0);
    Result direct = runLorv(dir, "--title T --no-optimize in.wav -o direct.m4a");
    ASSERT_EQ(direct.code, 0) << direct.err;
    EXPECT_EQ(direct.err.find("Optimizing"), std::string::npos) << direct.err;
    std::vector<std::string> order = topLevel(readText(dir.path() / "direct.m4a"));
    auto at = [&](const char* type) { return std::find(order.begin(), order.end(), type) - order.begin(); };
    EXPECT_LT(at("mdat"), at("moov")) << ::testing::PrintToString(order);
    EXPECT_EQ(order.front(), "ftyp");

    // Standard output redirected to a file takes the moved movie too.
    Result out = runShell(dir, lorv() + " --title T in.wav -o - > piped.m4a");
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_EQ(topLevel(readText(dir.path() / "piped.m4a")), (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));

    std::string hashes = packetHashes(dir, "moved.m4a");
    EXPECT_GT(std::count(hashes.begin(), hashes.end(), '\n'), 50);
    EXPECT_EQ(hashes, packetHashes(dir, "direct.m4a"));
    EXPECT_EQ(hashes, packetHashes(dir, "piped.m4a"));
    EXPECT_EQ(runShell(dir, "ffprobe -v warning direct.m4a").err, "");
}

TEST(M4A, WriteErrorsFailTheEncode)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    makeTone(dir, "in.wav", kInputFormat, kSweep);
    // M4A outputs are refused on a device before they are opened; the streamed formats meet the
    // error when they write, and report it once.
    for (const char* mode : {"--adts ", "--caf ", "-D ", "-D --caf "}) {
        SCOPED_TRACE(mode);
        Result r = runLorv(dir, std::string(mode) + "in.wav -o /dev/full");
        EXPECT_EQ(r.code, 2);
        size_t first = r.err.find("ERROR: ");
        EXPECT_NE(first, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ERROR: ", first + 1), std::string::npos) << r.err;
    }
    // An output that cannot be created fails before any audio is encoded.
    std::filesystem::create_directory(dir.path() / "locked");
    std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (runShell(dir, "touch locked/probe").code != 0) {
        Result r = runLorv(dir, "in.wav -o locked/out.m4a");
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Overall bitrate"), std::string::npos) << r.err;
    }
    std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::owner_all);
}

TEST(M4A, InterruptLeavesAShorterPlayableFile)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    // A pipe delivers 100000 frames, stalls until the interrupt has arrived, then offers a lot more.
    // The signal goes out once the program has taken the frames (the marker "fed"), to the program
    // as a job of its own.
    Result r = runShell(dir, "mkfifo feed.pcm && { { sox -n -r 44100 -c 2 -b 16 -t raw - synth 100000s sine 440 vol 0.5; "
                             "touch fed; " + testsupport::waitForFile("sent") + "; head -c 40000000 /dev/zero; } > feed.pcm 2>/dev/null & } ; " +
                                 lorv() + " --raw feed.pcm -o feed.m4a & pid=$!; " + testsupport::interruptOnceMarked("fed"));
    EXPECT_EQ(r.code, 130) << r.err;
    std::string file = readText(dir.path() / "feed.m4a");
    EXPECT_EQ(topLevel(file), (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
    size_t frames = decode(dir, "feed.m4a", "s16le").size() / 4;
    EXPECT_GT(frames, 80000u);
    EXPECT_LT(frames, 1000000u);
}

// Chapters that come from the sources end where the encoded audio ends when an interrupt cut
// the sources short.
TEST(M4A, SourceChaptersEndWithTheEncodedAudio)
{
    REQUIRE_TOOLS("sox", "ffmpeg", "ffprobe", "AtomicParsley");
    ScratchDir dir;
    // One second from a file, then a pipe that stalls until the interrupt has arrived.
    ASSERT_EQ(runShell(dir, "sox -n -r 44100 -c 2 -b 16 -t raw a.pcm synth 1 sine 300 && mkfifo feed.pcm").code, 0);
    // The program is a job of its own, so that the signal reaches it and not a shell.
    Result r = runShell(dir, "{ { sox -n -r 44100 -c 2 -b 16 -t raw - synth 100000s sine 440 vol 0.5; "
                             "touch fed; " + testsupport::waitForFile("sent") + "; head -c 40000000 /dev/zero; } > feed.pcm 2>/dev/null & } ; " +
                                 lorv() + " --concat --raw a.pcm feed.pcm -o stopped.m4a & pid=$!; " + testsupport::interruptOnceMarked("fed"));
    std::string chapters = probe(dir, "-show_chapters -show_entries chapter=start_time,end_time -of csv=p=0 stopped.m4a");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(chapters, m, std::regex("0\\.000000,1\\.000000,\n1\\.000000,([0-9.]+),\n")))
        << chapters << r.err;
    double end = std::stod(m[1]);
    double frames = double(decode(dir, "stopped.m4a", "s16le").size() / 4);
    // The decoder's count may keep part of the padding.
    EXPECT_NEAR(end, frames / 44100, 0.1);
    EXPECT_LT(end, 10.0);
}

} // namespace

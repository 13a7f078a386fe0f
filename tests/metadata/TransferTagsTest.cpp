/*
 * Runs transferTags between in-memory sources and sinks and checks which tags, images and chapters
 * arrive, and in what order. The sinks build on one another, from no tag side through tags alone
 * to tags, artwork and chapters, so the same source shows what each interface adds. A sink records
 * the calls it gets, and the tests compare those records with the options and the source they set
 * up. The resizing test at the end needs real images and uses ffmpeg and ffprobe.
 */
#include "metadata/TagTransfer.h"
#include "tests/support/Shell.h"

#include "core/ISink.h"
#include "core/ISource.h"
#include "core/ITagParser.h"
#include "core/Options.h"
#include "core/ArtworkChapterStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// A source with no audio whose tags and chapters a test fills in directly. The getters return
// references to these members, so the source has to outlive the use of them.
class TaggedSource : public ISource, public ITagParser, public IChapterParser {
public:
    TagMap tags;
    std::vector<Chapter> chapters;
    uint64_t length() override { return 0; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return nullptr; }
    uint64_t getPosition() override { return 0; }
    size_t readSamples(void*, size_t) override { return 0; }
    const TagMap& getTags() override { return tags; }
    const std::vector<Chapter>& getChapters() override { return chapters; }

private:
    AudioStreamBasicDescription m_asbd{};
};

// A source without tag or chapter sides.
class PlainSource : public ISource {
public:
    uint64_t length() override { return 0; }
    const AudioStreamBasicDescription& getSampleFormat() override { return m_asbd; }
    const ChannelLabels* getChannels() override { return nullptr; }
    uint64_t getPosition() override { return 0; }
    size_t readSamples(void*, size_t) override { return 0; }

private:
    AudioStreamBasicDescription m_asbd{};
};

struct StreamSink : ISink { // ADTS, WAV: no tags
    void writeSamples(const void*, size_t, size_t) override {}
};

// A later call with the same key overwrites the value in the map, while the list keeps both calls.
// Precedence can so be checked by result and by sequence.
struct TagSink : StreamSink, ITagStore { // CAF: tags only
    TagMap tags;
    std::vector<std::string> order; // keys in the order of the calls
    void setTag(const std::string& key, const std::string& value) override
    {
        tags[key] = value;
        order.push_back(key);
    }
};

// Images are appended one by one, but setChapters replaces the whole list, so a call with an empty
// list would wipe chapters that are already there.
struct MovieSink : TagSink, IArtworkChapterStore { // M4A
    std::vector<std::vector<uint8_t>> artworks;
    std::vector<Chapter> chapters;
    void addArtwork(const std::vector<uint8_t>& image) override { artworks.push_back(image); }
    void setChapters(const std::vector<Chapter>& list) override { chapters = list; }
};

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

Options baseOptions()
{
    Options o;
    // The generated encoding application tag is this banner, a comma and a space, then the codec
    // text passed to transferTags.
    o.banner = L"lorv 0.1.0, CoreAudioToolbox 7.10";
    return o;
}

TEST(TransferTags, TechnicalKeysAreDroppedOnlyWhenAPatternMatchesTheWholeKey)
{
    // Case and separators do not matter for a match: spaces, hyphens and underscores all occur
    // here, as in Encoded-By and compatible brands.
    const std::vector<std::string> dropped{"ReplayGain_Track_Gain", "Encoded-By", "CUE_TRACK01_TITLE",
                                           "iTunSMPB", "CUESHEET", "LOG", "AccurateRipResult",
                                           "CTDB Track Confidence", "major_brand", "ENCODING APPLICATION",
                                           "iTunNORM", "compatible brands", "minor-version", "iTunPGAP"};
    // Near misses: logo merely begins with LOG, CTDBTRACKCONFIDENCEX has one letter too many, and
    // myreplaygain has the pattern in the middle. A prefix or substring match would drop them.
    const std::vector<std::string> kept{"logo", "Encoder", "catalog", "cue", "CTDBTRACKCONFIDENCEX",
                                        "title", "myreplaygain"};
    TaggedSource src;
    for (const auto& k : dropped)
        src.tags[k] = "x";
    for (const auto& k : kept)
        src.tags[k] = "v:" + k;
    TagSink sink;
    transferTags(&src, &sink, baseOptions(), L"AAC");
    for (const auto& k : dropped)
        EXPECT_EQ(sink.tags.count(k), 0u) << k;
    for (const auto& k : kept)
        EXPECT_EQ(sink.tags[k], "v:" + k) << k; // the source's key, unchanged
    // The one extra tag is the generated encoding application, so nothing else was added.
    EXPECT_EQ(sink.tags.size(), kept.size() + 1);
}

TEST(TransferTags, WhatEachKindOfSinkReceives)
{
    TaggedSource src;
    // The hex escape ends at 89 because P is not a hex digit; the image data is the byte 0x89
    // followed by PNG.
    src.tags = {{"title", "Song"}, {"COVER ART", "\x89PNG"}};
    src.chapters = {{L"One", 1.5}, {L"Two", 2.5}};
    Options opts = baseOptions();
    opts.copy_artwork = true;

    StreamSink adts;
    transferTags(&src, &adts, opts, L"AAC"); // nothing to receive it, nothing fails

    TagSink caf;
    transferTags(&src, &caf, opts, L"");
    // The cover must not turn up as a text tag even though this sink cannot store images. An empty
    // codec text leaves the separator at the end of the generated tag.
    EXPECT_EQ(caf.tags, (TagMap{{"title", "Song"},
                                {"encoding application", "lorv 0.1.0, CoreAudioToolbox 7.10, "}}));

    MovieSink m4a;
    transferTags(&src, &m4a, opts, L"Apple AAC Encoder, TVBR q90");
    EXPECT_EQ(m4a.tags["encoding application"],
              "lorv 0.1.0, CoreAudioToolbox 7.10, Apple AAC Encoder, TVBR q90");
    EXPECT_EQ(m4a.tags.count("COVER ART"), 0u);
    // The image arrives through addArtwork alone, byte for byte, and is not repeated among the
    // tags.
    ASSERT_EQ(m4a.artworks.size(), 1u);
    EXPECT_EQ(m4a.artworks[0], bytes("\x89PNG"));
    ASSERT_EQ(m4a.chapters.size(), 2u);
    EXPECT_EQ(m4a.chapters[1].title, L"Two");
    EXPECT_EQ(m4a.chapters[1].seconds, 2.5);

    // No tag or chapter sides on the source: only the generated tag.
    PlainSource plain;
    MovieSink bare;
    transferTags(&plain, &bare, opts, L"ALAC");
    EXPECT_EQ(bare.tags.size(), 1u);
    EXPECT_TRUE(bare.chapters.empty());
    // An empty chapter list leaves the sink's own.
    TaggedSource noChapters;
    MovieSink kept;
    // Set before the transfer: if setChapters were called with the source's empty list, this entry
    // would be gone.
    kept.chapters = {{L"keep", 1}};
    transferTags(&noChapters, &kept, opts, L"ALAC");
    EXPECT_EQ(kept.chapters.size(), 1u);
}

TEST(TransferTags, ArtworkSelection)
{
    TaggedSource src;
    // Three separate entries, since the map tells upper and lower case apart.
    src.tags = {{"COVER ART", "first"}, {"cover art", "second"}, {"Cover Art", "third"}};
    Options opts = baseOptions();

    MovieSink dropped; // without --copy-artwork the source's images are dropped
    transferTags(&src, &dropped, opts, L"");
    EXPECT_TRUE(dropped.artworks.empty());

    opts.copy_artwork = true;
    MovieSink copied; // each case variant is an image, in key order
    transferTags(&src, &copied, opts, L"");
    // Capitals sort before small letters, so COVER ART comes before Cover Art and cover art is
    // last: first, third, second.
    EXPECT_EQ(copied.artworks, (std::vector<std::vector<uint8_t>>{bytes("first"), bytes("third"), bytes("second")}));

    // copy_artwork is still on, so the three source images are on offer and must all give way to
    // this one.
    opts.artworks = {{'f', 'i', 'l', 'e'}};
    MovieSink files; // --artwork files win over the copied ones
    transferTags(&src, &files, opts, L"");
    EXPECT_EQ(files.artworks, (std::vector<std::vector<uint8_t>>{bytes("file")}));
    EXPECT_TRUE(files.tags.count("encoding application"));
}

TEST(TransferTags, CommandLineTagsTakePrecedence)
{
    TaggedSource src;
    src.tags = {{"title", "From source"}, {"artist", "Source artist"}};
    Options opts = baseOptions();
    // The item codes are translated to the key names that the source tags use, which is how title
    // meets title. A code with no known name is skipped without an error and reaches the sink
    // under no key.
    opts.tags = {{0xA96E616Du /* (c)nam */, "From --tag"},
                 {0xA9746F6Fu /* (c)too */, "My encoder"},
                 {fourcc("zzzz"), "no such item"}};
    opts.long_tags = {{"title", "From --long-tag"}, {"MOOD", "calm"}};
    TagSink sink;
    transferTags(&src, &sink, opts, L"AAC");
    // Precedence comes from the order of the calls alone: title is set three times, from the
    // source, from --tag and from --long-tag, and the last value stays.
    EXPECT_EQ(sink.tags, (TagMap{{"title", "From --long-tag"},
                                 {"artist", "Source artist"},
                                 {"encoding application", "My encoder"},
                                 {"MOOD", "calm"}}));
    // Source tags first, then the generated tag, --tag by item code, --long-tag by key.
    EXPECT_EQ(sink.order, (std::vector<std::string>{"artist", "title", "encoding application",
                                                    "title", "encoding application", "MOOD",
                                                    "title"}));
}

// Makes test images with ffmpeg and reads back with ffprobe what the sink was given. The process
// id in the directory name keeps parallel runs apart.
class TransferArtworkResize : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOLS("ffmpeg", "ffprobe");
        m_dir = std::filesystem::temp_directory_path() /
                ("lorv-transfer-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // Makes one frame of a test pattern in the given size, such as 400x300, and returns the bytes
    // of the PNG file. The size also names the file, so two sizes do not overwrite each other.
    std::string image(const char* size)
    {
        const auto path = (m_dir / (std::string(size) + ".png")).string();
        const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=s=") + size +
                                " -frames:v 1 '" + path + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Returns codec, width and height as one line, such as mjpeg,625,500 with a line feed.
    std::string probe(const std::vector<uint8_t>& data)
    {
        const auto path = (m_dir / "stored.img").string();
        // The stream is a temporary that closes at the end of this statement, so the data is on
        // file before ffprobe opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        const std::string cmd = "ffprobe -v error -show_entries stream=codec_name,width,height "
                                "-of csv=p=0 '" + path + "'";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[256];
        // If popen fails, p is null and the result stays empty, so the caller's comparison fails
        // instead of the read.
        while (p && std::fgets(buf, sizeof buf, p))
            out += buf;
        if (p)
            pclose(p);
        return out;
    }
    std::filesystem::path m_dir;
};

TEST_F(TransferArtworkResize, CopiedCoverIsShrunkOnlyWhenBothSidesExceedTheLimit)
{
    TaggedSource src;
    // COVER ART sorts first, so the large image becomes artworks[0] and the small one artworks[1].
    src.tags = {{"COVER ART", image("1000x800")}, {"cover art", image("400x300")}};
    Options opts = baseOptions();
    opts.copy_artwork = true;
    opts.artwork_size = 500;
    MovieSink sink;
    transferTags(&src, &sink, opts, L"");
    ASSERT_EQ(sink.artworks.size(), 2u);
    // The shorter side is brought to the limit: 800 * 0.625 = 500, and 1000 * 0.625 = 625 stays
    // above it. The scaled image is stored as JPEG although the source was PNG.
    EXPECT_EQ(probe(sink.artworks[0]), "mjpeg,625,500\n");
    EXPECT_EQ(sink.artworks[1], bytes(src.tags["cover art"])); // untouched, still PNG
}

} // namespace

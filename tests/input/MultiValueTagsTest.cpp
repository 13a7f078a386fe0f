// Several values of one tag in the input reach the output as one item, joined with "; " in input
// order, a repeated value once: Vorbis comments (FLAC, Vorbis, Opus), ID3v2.4 frames, APEv2 items
// and MP4 items.

#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavpackfile.h>

#include <string>

using namespace testsupport;

namespace {

// Reads the values as UTF-8 and keeps their order and any repeats, so duplicates really reach the
// tag writers below.
TagLib::StringList strings(std::initializer_list<const char*> values)
{
    TagLib::StringList list;
    for (const char* value : values)
        list.append(TagLib::String(value, TagLib::String::UTF8));
    return list;
}

// The MP3 is made without an ID3v2 tag, so ID3v2Tag(true) creates one. addFrame takes ownership of
// the frames, hence no delete here. Saving as version 2.4 matters, since that version lets one
// text frame hold several values.
void tagId3v24(const std::string& path)
{
    TagLib::MPEG::File file(path.c_str());
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    auto* artist = new TagLib::ID3v2::TextIdentificationFrame("TPE1", TagLib::String::UTF8);
    artist->setText(strings({"Artist A", "Artist B"}));
    tag->addFrame(artist);
    // "17" is the number of the genre Rock.
    auto* genre = new TagLib::ID3v2::TextIdentificationFrame("TCON", TagLib::String::UTF8);
    // The number 17 has to be turned into "Rock" before repeats are dropped. Then Rock, Rock, Pop
    // becomes "Rock; Pop".
    genre->setText(strings({"Rock", "17", "Pop"}));
    tag->addFrame(genre);
    file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
}

// Puts the values into one APE item per key, not several items of the same key. "Artist A" appears
// again after "Artist B" to show that a repeat is dropped even when it does not directly follow
// the first.
void tagApe(const std::string& path)
{
    TagLib::WavPack::File file(path.c_str());
    TagLib::APE::Tag* tag = file.APETag(true);
    tag->setItem("Artist", TagLib::APE::Item("Artist", strings({"Artist A", "Artist B", "Artist A"})));
    tag->setItem("Genre", TagLib::APE::Item("Genre", strings({"Rock", "Pop"})));
    file.save();
}

// \251 is the octal form of byte 0xA9, which starts these item names. An octal escape ends after
// three digits, while a hexadecimal one would also swallow the A of "ART".
void tagMp4(const std::string& path)
{
    TagLib::MP4::File file(path.c_str());
    TagLib::MP4::Tag* tag = file.tag();
    tag->setItem("\251ART", TagLib::MP4::Item(strings({"Artist A", "Artist B"})));
    tag->setItem("\251gen", TagLib::MP4::Item(strings({"Rock", "Pop", "Rock"})));
    file.save();
}

} // namespace

TEST(MultiValueTags, RepeatedValuesOfOneKeyAreJoinedInInputOrder)
{
    for (const char* tool : {"sox", "ffmpeg", "ffprobe", "flac", "wavpack", "oggenc", "opusenc"})
        if (!haveTool(tool))
            GTEST_SKIP() << tool << " is needed";
    ScratchDir dir;
    ASSERT_EQ(runShell(dir, "sox -n -r 44100 -c 2 -b 16 in.wav synth 0.3 sine 440").code, 0);
    // The make command runs in the scratch directory, hence the bare file names. Where the encoder
    // can write repeated fields itself, tag is null; otherwise it is called on the finished file.
    struct Case {
        const char* input;
        const char* make;
        void (*tag)(const std::string&);
    } cases[] = {
        // Field names compare without regard to case.
        {"in.flac", "flac -s -T 'ARTIST=Artist A' -T 'artist=Artist B' -T 'ARTIST=Artist A' -T GENRE=Rock -T GENRE=Pop "
                    "in.wav -o in.flac", nullptr},
        {"in.mp3", "ffmpeg -v error -i in.wav -c:a libmp3lame -id3v2_version 0 in.mp3", tagId3v24},
        {"in.wv", "wavpack -q in.wav -o in.wv", tagApe},
        {"in.m4a", "ffmpeg -v error -i in.wav -c:a alac in.m4a", tagMp4},
        {"in.ogg", "oggenc -Q -c 'ARTIST=Artist A' -c 'ARTIST=Artist B' -c GENRE=Rock -c GENRE=Pop in.wav -o in.ogg",
         nullptr},
        {"in.opus", "opusenc --quiet --comment 'ARTIST=Artist A' --comment 'ARTIST=Artist B' --comment GENRE=Rock "
                    "--comment GENRE=Pop in.wav in.opus", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Result made = runShell(dir, c.make);
        ASSERT_EQ(made.code, 0) << made.err;
        if (c.tag)
            c.tag(dir.file(c.input));
        // All cases write the same out.m4a. Checking the exit code before probing keeps the result
        // of an earlier case from being taken for this one.
        Result r = runLorv(dir, std::string(c.input) + " -o out.m4a");
        ASSERT_EQ(r.code, 0) << r.err;
        Result probe = runShell(dir, "ffprobe -v error -show_entries format_tags=artist,genre -of default=nw=1 out.m4a");
        // One expected text serves all inputs, whether or not they repeat a value: A, B, A and A,
        // B both give "Artist A; Artist B".
        EXPECT_EQ(probe.out, "TAG:artist=Artist A; Artist B\nTAG:genre=Rock; Pop\n") << probe.err;
    }
}
